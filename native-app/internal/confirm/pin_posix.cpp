// The PIN prompt of a token on Linux: zenity's entry with hidden text. Its password dialog
// (zenity --password) cannot show a text, and the prompt must name the token and the certificate.
#include <string>

#include "confirm/pin.h"
#include "confirm/platform.h"
#include "confirm/zenity_posix.h"

namespace quillory::confirm {

std::string buildPINMessage(const PINRequest& req) {
  std::string text =
      "Digite o PIN do token para assinar.\n\nToken: " + shownText(req.Token, ShownLimit) + "\n";
  if (!req.Certificate.empty()) {
    text += "Certificado: " + shownText(req.Certificate, ShownLimit) + "\n";
  }
  if (!req.Warning.empty()) text += "\n" + req.Warning;
  return text;
}

base::Result<std::optional<base::Secret>> AskPIN(const base::Context& ctx, const PINRequest& req) {
  if (ctx.Cancelled()) return base::Fail(base::ErrCanceled());
  const std::string text = buildPINMessage(req);
  if (auto st = checkNoNUL(text); !st) {
    return base::Fail(base::Error::WithPrefix("confirm: encode message: ", st.error()));
  }
  base::Secret pin;
  auto status = runZenity({"--entry", "--hide-text", std::string("--title=") + Title, "--no-markup",
                           "--ok-label=OK", "--cancel-label=Cancelar", "--text=" + text},
                          &pin);
  if (!status) return base::Fail(status.error());
  switch (*status) {
    case 0:
      pin.TrimLineBreak();
      return std::optional<base::Secret>(std::move(pin));
    case 1:
      return std::optional<base::Secret>();
    default:
      return base::Fail(
          base::Error::New("confirm: zenity exited with status " + std::to_string(*status)));
  }
}

}  // namespace quillory::confirm
