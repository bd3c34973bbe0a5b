#pragma once

#include <windows.h>

#include "base/error.h"

namespace quillory::win32 {

// An error whose text is the system's own message for a Windows error code, or
// "Windows error N" when the system has none.
base::Error SystemError(DWORD code);

}  // namespace quillory::win32
