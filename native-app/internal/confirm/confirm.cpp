#include "confirm/confirm.h"

#include "confirm/platform.h"

namespace quillory::confirm {

base::Result<bool> Confirm(const base::Context& ctx, const Request& req) {
  return confirmPlatform(ctx, req);
}

std::string buildMessage(const Request& req) {
  std::string text = "Um site esta solicitando sua assinatura digital.\n\n";
  if (!req.Origin.empty()) text += "Site: " + req.Origin + "\n";
  if (!req.DocumentHints.empty()) {
    text += "Documentos:\n";
    for (const std::string& hint : req.DocumentHints) text += "- " + hint + "\n";
  } else if (!req.DocumentHint.empty()) {
    text += "Documento: " + req.DocumentHint + "\n";
  }
  if (!req.CertificateLabel.empty()) text += "Certificado: " + req.CertificateLabel + "\n";
  text += "\nDeseja continuar?";
  return text;
}

base::Status checkNoNUL(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return base::Fail(base::Error::New("text contains a NUL character"));
  }
  return {};
}

}  // namespace quillory::confirm
