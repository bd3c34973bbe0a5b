#include "confirm/confirm_windows.h"

#include <string>

#include "base/utf8.h"
#include "confirm/platform.h"
#include "win32/system_error.h"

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

base::Result<bool> confirmPlatform(const base::Context& ctx, const Request& req) {
  return confirmPlatform(ctx, req, win32::RealUser32());
}

base::Result<bool> confirmPlatform(const base::Context& ctx, const Request& req,
                                   const win32::User32& user32) {
  if (ctx.Cancelled()) return Fail(base::ErrCanceled());
  auto title = WideText(Title);
  if (!title) return Fail(Error::WithPrefix("confirm: encode title: ", title.error()));
  auto text = WideText(buildMessage(req));
  if (!text) return Fail(Error::WithPrefix("confirm: encode message: ", text.error()));

  // No owner window: the question stands on its own, not attached to the browser's window.
  const int pressed = user32.MessageBoxW(nullptr, text->c_str(), title->c_str(), DialogType);
  if (pressed == 0) return Fail(win32::LastError("confirm: MessageBoxW"));
  // Cancel, Escape and the close box all give IDCANCEL: only OK approves.
  return pressed == IDOK;
}

}  // namespace quillory::confirm
