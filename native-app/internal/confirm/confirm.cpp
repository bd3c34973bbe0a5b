#include "confirm/confirm.h"

#include "base/utf8.h"
#include "confirm/platform.h"
#include "messaging/url.h"

namespace quillory::confirm {
namespace {

// Characters that could break a shown text out of its line, reorder it or hide a difference:
// line breaks, C0 and C1 controls, bidirectional controls and invisible characters.
bool IsTampering(char32_t r) {
  return r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x061C || r == 0x200E || r == 0x200F ||
         (r >= 0x200B && r <= 0x200D) || r == 0x2028 || r == 0x2029 ||
         (r >= 0x202A && r <= 0x202E) || r == 0x2060 || (r >= 0x2066 && r <= 0x2069) || r == 0xFEFF;
}

// The origin as a site: scheme, host and port, never user information, path, query or fragment.
// Validation admits only origins with an authority; anything else is shown whole.
std::string_view SiteOf(std::string_view origin, std::string& storage) {
  auto url = messaging::ParseURL(origin);
  if (!url || url->host.empty()) return origin;
  storage = url->scheme + "://" + url->host;
  return storage;
}

}  // namespace

base::Result<bool> Confirm(const base::Context& ctx, const Request& req) {
  return confirmPlatform(ctx, req);
}

std::string shownText(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t runes = 0;
  std::size_t cut = 0;  // the length of `out` once it holds the runes kept before "..."
  for (std::size_t i = 0; i < text.size(); ++runes) {
    if (runes == limit) {  // one more rune to come: the text is too long
      out.resize(cut);
      out += "...";
      return out;
    }
    if (runes + 3 == limit) cut = out.size();
    const base::DecodedRune d = base::DecodeRune(text, i);
    i += d.size;
    base::AppendUTF8(out, IsTampering(d.rune) ? base::ReplacementChar : d.rune);
  }
  return out;
}

std::string buildMessage(const Request& req) {
  std::string text = "Um site esta solicitando sua assinatura digital.\n\n";
  if (!req.Origin.empty()) {
    std::string storage;
    text += "Site: " + shownText(SiteOf(req.Origin, storage), NoLimit) + "\n";
  }
  if (!req.DocumentHints.empty()) {
    text += "Documentos (" + std::to_string(req.DocumentHints.size()) + "):\n";
    for (const std::string& hint : req.DocumentHints) {
      text += "- " + (hint.empty() ? std::string(Unnamed) : shownText(hint, ShownLimit)) + "\n";
    }
  } else if (!req.DocumentHint.empty()) {
    text += "Documento: " + shownText(req.DocumentHint, ShownLimit) + "\n";
  }
  if (!req.CertificateLabel.empty()) {
    text += "Certificado: " + shownText(req.CertificateLabel, ShownLimit) + "\n";
  }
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
