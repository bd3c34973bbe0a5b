// The confirmation text over arbitrary requests: converted for the Windows dialog it is valid
// UTF-16; it has exactly the fixed lines, in order, whatever the texts hold; no text from the
// request brings a line break, control, bidirectional or invisible character into it; a hint or
// label is shown whole when it is short and harmless, and never longer than 100 characters.
#include <algorithm>

#include "base/utf8.h"
#include "confirm/platform.h"
#include "fuzz/fuzz_support.h"
#include "messaging/validate.h"

namespace quillory::fuzz {
namespace {

bool ValidUTF16(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) return false;
    if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

// The characters the dialog never shows from a request (line feed stands only between lines).
bool Hidden(char32_t r) {
  return r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x061C || r == 0x200E || r == 0x200F ||
         (r >= 0x200B && r <= 0x200D) || r == 0x2028 || r == 0x2029 ||
         (r >= 0x202A && r <= 0x202E) || r == 0x2060 || (r >= 0x2066 && r <= 0x2069) || r == 0xFEFF;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

std::size_t Runes(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += base::DecodeRune(s, i).size;
  return n;
}

// A text the dialog must show as it is: valid UTF-8, nothing hidden, at most 100 characters.
bool Harmless(std::string_view s) {
  if (!base::IsValidUTF8(s) || Runes(s) > confirm::ShownLimit) return false;
  for (std::size_t i = 0; i < s.size();) {
    const base::DecodedRune d = base::DecodeRune(s, i);
    if (Hidden(d.rune)) return false;
    i += d.size;
  }
  return true;
}

// One line that shows a text from the request after `prefix`.
void RequireShownLine(std::string_view line, std::string_view prefix, const std::string& text,
                      std::size_t limit) {
  Require(line.starts_with(prefix), "a line of the request starts with its fixed words");
  const std::string_view shown = line.substr(prefix.size());
  Require(limit == confirm::NoLimit || Runes(shown) <= limit,
          "a hint or label is at most 100 characters");
  if (Harmless(text) && limit != confirm::NoLimit) {
    Require(shown == text, "a short, harmless text is shown unchanged");
  }
}

// Fields: origin, certificate label, document hint, then the hints of a batch.
void Run(std::string_view input) {
  std::vector<std::string> fields = SplitFields(input);
  fields.resize(std::max<std::size_t>(fields.size(), 3));
  confirm::Request req{.DocumentHint = fields[2],
                       .DocumentHints = {fields.begin() + 3, fields.end()},
                       .CertificateLabel = fields[1],
                       .Origin = fields[0]};
  const std::string text = confirm::buildMessage(req);
  Require(base::IsValidUTF8(text), "the dialog text is valid UTF-8");
  Require(confirm::checkNoNUL(text).has_value(), "the dialog text holds no NUL");
  const std::u16string wide = base::ToUTF16(text);
  Require(ValidUTF16(wide), "the dialog text is valid UTF-16");
  Require(base::FromUTF16(wide) == text, "the conversion changes nothing");
  for (std::size_t i = 0; i < text.size();) {
    const base::DecodedRune d = base::DecodeRune(text, i);
    Require(d.rune == '\n' || !Hidden(d.rune),
            "no control, bidirectional or invisible character is shown");
    i += d.size;
  }

  // The fixed lines, and one line for each text: nothing in a text can add or move one.
  const std::vector<std::string_view> lines = Lines(text);
  std::size_t at = 0;
  const auto next = [&]() -> std::string_view {
    Require(at < lines.size(), "the dialog has all its lines");
    return lines[at++];
  };
  Require(next() == "Um site esta solicitando sua assinatura digital.", "the sentence comes first");
  Require(next().empty(), "an empty line follows the sentence");
  if (!req.Origin.empty()) {
    const std::string_view line = next();
    RequireShownLine(line, "Site: ", req.Origin, confirm::NoLimit);
    if (messaging::validateOrigin(req.Origin)) {
      // A valid origin is shown as scheme, host and port only.
      const std::string_view site = line.substr(std::string_view("Site: ").size());
      const std::size_t authority = site.find("://");
      Require(authority != std::string_view::npos, "a site is shown with its scheme");
      Require(site.substr(authority + 3).find_first_of("@/?#") == std::string_view::npos,
              "a site shows no user information, path, query or fragment");
    }
  }
  if (!req.DocumentHints.empty()) {
    Require(next() == "Documentos (" + std::to_string(req.DocumentHints.size()) + "):",
            "the batch header counts the documents");
    for (const std::string& hint : req.DocumentHints) {
      if (hint.empty()) {
        Require(next() == "- (sem nome)", "an item without a hint is listed as such");
      } else {
        RequireShownLine(next(), "- ", hint, confirm::ShownLimit);
      }
    }
  } else if (!req.DocumentHint.empty()) {
    RequireShownLine(next(), "Documento: ", req.DocumentHint, confirm::ShownLimit);
  }
  if (!req.CertificateLabel.empty()) {
    RequireShownLine(next(), "Certificado: ", req.CertificateLabel, confirm::ShownLimit);
  }
  Require(next().empty(), "an empty line comes before the question");
  Require(next() == "Deseja continuar?", "the question comes last");
  Require(at == lines.size(), "nothing follows the question");
}

}  // namespace
}  // namespace quillory::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillory::fuzz::Run(quillory::fuzz::AsText(data, size));
  return 0;
}
