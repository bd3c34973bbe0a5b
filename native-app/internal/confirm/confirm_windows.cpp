#include "confirm/confirm_windows.h"

#include <string>

#include "base/utf8.h"
#include "confirm/platform.h"
#include "win32/system_error.h"
#include "win32/system_library.h"

namespace quillory::confirm {
namespace {

using base::Error;
using base::Fail;

// A NUL-terminated UTF-16 copy of `text`.
base::Result<std::wstring> WideText(std::string_view text) {
  if (auto st = checkNoNUL(text); !st) return Fail(st.error());
  const std::u16string wide = base::ToUTF16(text);
  return std::wstring(wide.begin(), wide.end());
}

}  // namespace

const user32Functions& realUser32() {
  static const user32Functions table{.messageBox = [](HWND owner, const wchar_t* text,
                                                      const wchar_t* caption,
                                                      UINT type) -> base::Result<int> {
    using Fn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    static const base::Result<Fn> fn = win32::User32().Get<Fn>("MessageBoxW");
    if (!fn) return Fail(fn.error());
    return (*fn)(owner, text, caption, type);
  }};
  return table;
}

base::Result<bool> confirmPlatform(const base::Context& ctx, const Request& req) {
  return confirmPlatform(ctx, req, realUser32());
}

base::Result<bool> confirmPlatform(const base::Context& ctx, const Request& req,
                                   const user32Functions& user32) {
  if (ctx.Cancelled()) return Fail(base::ErrCanceled());
  auto title = WideText(kTitle);
  if (!title) return Fail(Error::WithPrefix("confirm: encode title: ", title.error()));
  auto text = WideText(buildMessage(req));
  if (!text) return Fail(Error::WithPrefix("confirm: encode message: ", text.error()));

  // No owner window: the question stands on its own, not attached to the browser's window.
  auto pressed = user32.messageBox(nullptr, text->c_str(), title->c_str(), kDialogType);
  if (!pressed) return Fail(Error::WithPrefix("confirm: MessageBoxW: ", pressed.error()));
  if (*pressed == 0) {
    return Fail(Error::WithPrefix("confirm: MessageBoxW: ", win32::SystemError(GetLastError())));
  }
  // Cancel, Escape and the close box all give IDCANCEL: only OK approves.
  return *pressed == IDOK;
}

}  // namespace quillory::confirm
