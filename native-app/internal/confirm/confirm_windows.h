#pragma once

#include <windows.h>

#include "base/context.h"
#include "base/error.h"
#include "confirm/request.h"
#include "win32/user32.h"

namespace quillory::confirm {

// OK and Cancel, warning icon, Cancel as the default button, brought to the foreground and kept
// above every other window.
inline constexpr UINT DialogType =
    MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2 | MB_SETFOREGROUND | MB_TOPMOST;
static_assert(DialogType == 0x50131);

// The dialog through `user32` (tests hand in a fake).
base::Result<bool> confirmPlatform(const base::Context& ctx, const Request& req,
                                   const win32::User32& user32);

}  // namespace quillory::confirm
