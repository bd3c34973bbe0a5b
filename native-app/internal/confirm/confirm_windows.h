#pragma once

#include <windows.h>

#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "confirm/request.h"

namespace quillory::confirm {

// The user32.dll functions the dialog calls. Tests hand in fakes; a fake reports a failed call
// like Windows does: result 0 and the reason in the thread's last error.
struct user32Functions {
  // MessageBoxW, or an error when it cannot be resolved.
  std::function<base::Result<int>(HWND owner, const wchar_t* text, const wchar_t* caption,
                                  UINT type)>
      messageBox;
};

// The real functions, resolved from the system directory at the first dialog.
const user32Functions& realUser32();

// OK and Cancel, warning icon, Cancel as the default button, brought to the foreground and kept
// above every other window.
inline constexpr UINT kDialogType =
    MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2 | MB_SETFOREGROUND | MB_TOPMOST;
static_assert(kDialogType == 0x50131);

base::Result<bool> confirmPlatform(const base::Context& ctx, const Request& req,
                                   const user32Functions& user32);

}  // namespace quillory::confirm
