// The confirmation text over arbitrary requests: converted for the Windows dialog it is valid
// UTF-16, and it shows the origin, the certificate and every document hint unchanged.
#include "base/utf8.h"
#include "confirm/platform.h"
#include "fuzz/fuzz_support.h"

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

// Shown unchanged: the bytes stand in the text, and their conversion stands in the dialog's.
void RequireShown(const std::string& text, const std::u16string& wide, const std::string& part,
                  const char* property) {
  Require(text.find(part) != std::string::npos, property);
  Require(wide.find(base::ToUTF16(part)) != std::u16string::npos, property);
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
  // The Windows dialog refuses a text with a NUL before converting it; the rest is converted.
  Require(confirm::checkNoNUL(text).has_value() == (text.find('\0') == std::string::npos),
          "a NUL is found");
  const std::u16string wide = base::ToUTF16(text);
  Require(ValidUTF16(wide), "the dialog text is valid UTF-16");
  Require(base::FromUTF16(wide) == base::RepairUTF8(text), "the conversion only repairs");

  RequireShown(text, wide, req.Origin, "the origin is shown");
  RequireShown(text, wide, req.CertificateLabel, "the certificate is shown");
  if (req.DocumentHints.empty()) RequireShown(text, wide, req.DocumentHint, "the hint is shown");
  for (const std::string& hint : req.DocumentHints) {
    RequireShown(text, wide, hint, "every hint of a batch is shown");
  }
}

}  // namespace
}  // namespace quillory::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillory::fuzz::Run(quillory::fuzz::AsText(data, size));
  return 0;
}
