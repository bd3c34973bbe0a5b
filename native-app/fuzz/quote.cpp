// Go-style %q quoting over arbitrary bytes: the result is valid UTF-8, every character left
// unescaped is printable, and unquoting it gives the input back byte for byte.
#include "base/quote.h"

#include <optional>

#include "base/bytes.h"
#include "base/utf8.h"
#include "fuzz/fuzz_support.h"

namespace quillory::fuzz {
namespace {

// The reverse of Quote, with Go's rules for a double-quoted literal: \xNN is one byte, \u and \U
// a code point written as UTF-8; every other character stands for itself and must be printable.
std::optional<std::string> Unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size();) {
    if (q[i] != '\\') {
      const base::DecodedRune d = base::DecodeRune(q, i);
      if (!d.valid || d.rune == '"' || !base::IsPrintable(d.rune)) return std::nullopt;
      out.append(q.substr(i, d.size));
      i += d.size;
      continue;
    }
    if (i + 1 >= q.size()) return std::nullopt;
    const char e = q[i + 1];
    i += 2;
    static constexpr std::string_view Simple = "\"\\abfnrtv";
    static constexpr std::string_view SimpleValue = "\"\\\a\b\f\n\r\t\v";
    if (const std::size_t k = Simple.find(e); k != std::string_view::npos) {
      out += SimpleValue[k];
      continue;
    }
    const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || i + digits > q.size()) return std::nullopt;
    const auto value = base::HexValue(q.substr(i, digits));
    if (!value) return std::nullopt;
    i += digits;
    if (e == 'x') {
      out += static_cast<char>(*value);
      continue;
    }
    if (*value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
    base::AppendUTF8(out, static_cast<char32_t>(*value));
  }
  return out;
}

void Run(std::string_view input) {
  const std::string quoted = base::Quote(input);
  Require(base::IsValidUTF8(quoted), "the quoted text is UTF-8");
  const auto back = Unquote(quoted);
  Require(back.has_value(), "the quoted text is a well-formed literal");
  Require(*back == input, "unquoting gives the input back");
}

}  // namespace
}  // namespace quillory::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillory::fuzz::Run(quillory::fuzz::AsText(data, size));
  return 0;
}
