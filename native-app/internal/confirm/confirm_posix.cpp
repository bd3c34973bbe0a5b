// Outside Windows the question goes to the desktop through zenity, so that the whole protocol can
// be exercised with the test signer. The text is one argv element of a program run without a
// shell and without markup: nothing a page sends can change what runs or how it is shown.
#include <string>
#include <vector>

#include "confirm/confirm.h"
#include "confirm/platform.h"
#include "confirm/zenity_posix.h"

namespace quillory::confirm {

base::Result<bool> confirmPlatform(const base::Context& ctx, const Request& req) {
  if (ctx.Cancelled()) return base::Fail(base::ErrCanceled());
  const std::string text = buildMessage(req);
  if (auto st = checkNoNUL(text); !st) {
    return base::Fail(base::Error::WithPrefix("confirm: encode message: ", st.error()));
  }
  auto status =
      runZenity({"--question", std::string("--title=") + Title, "--no-markup", "--default-cancel",
                 "--ok-label=OK", "--cancel-label=Cancelar", "--text=" + text});
  if (!status) return base::Fail(status.error());
  switch (*status) {
    case 0:
      return true;
    case 1:
      return false;
    default:
      return base::Fail(
          base::Error::New("confirm: zenity exited with status " + std::to_string(*status)));
  }
}

}  // namespace quillory::confirm
