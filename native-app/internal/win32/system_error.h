#pragma once

#include <windows.h>

#include <string_view>
#include <system_error>

#include "base/error.h"

namespace quillory::win32 {

// A Windows error code (or HRESULT) as a std::error_code.
inline std::error_code ErrorCode(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

// The calling thread's last error, taken right after a failing call.
inline std::error_code LastErrorCode() { return ErrorCode(GetLastError()); }

// An error whose text is the system's own message for a Windows error code, or
// "Windows error N" when the system has none; it carries the code.
base::Error SystemError(DWORD code);

// "op: " and the system's message for the calling thread's last error, taken right after a
// failing call; it carries the code.
base::Error LastError(std::string_view op);

}  // namespace quillory::win32
