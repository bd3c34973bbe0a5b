#include "base/bytes.h"

namespace quillory::base {

std::string HexLower(ByteView bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += Digits[b >> 4];
    out += Digits[b & 0xF];
  }
  return out;
}

std::optional<std::uint32_t> HexValue(std::string_view digits) {
  std::uint32_t v = 0;
  for (const char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

}  // namespace quillory::base
