#include "base/json_writer.h"

#include "base/json_plain.h"
#include "base/utf8.h"

namespace quillory::base {

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char Hex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run of bytes copied unchanged
  const auto flush = [&](std::size_t end) { out.append(s.substr(plain, end - plain)); };
  for (std::size_t i = 0; i < s.size();) {
    i += PlainJSONPrefix(s.substr(i), /*htmlSafe=*/true);
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const DecodedRune d = DecodeRune(s, i);
      if (!d.valid || d.rune == 0x2028 || d.rune == 0x2029) {
        flush(i);
        out += !d.valid ? "\\ufffd" : (d.rune == 0x2028 ? "\\u2028" : "\\u2029");
        plain = i + d.size;
      }
      i += d.size;
      continue;
    }
    flush(i);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:  // the other control characters and < > &
        out += "\\u00";
        out += Hex[c >> 4];
        out += Hex[c & 0xF];
    }
    plain = ++i;
  }
  flush(s.size());
  out += '"';
}

}  // namespace quillory::base
