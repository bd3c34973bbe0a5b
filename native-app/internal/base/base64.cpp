#include "base/base64.h"

#include <array>

namespace quillory::base {
namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> MakeDecodeTable() {
  std::array<signed char, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(Alphabet[i])] = static_cast<signed char>(i);
  return table;
}
constexpr auto Decode = MakeDecodeTable();

Error IllegalAt(std::size_t offset) {
  return Error::New("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string Base64Encode(ByteView data) {
  std::string out((data.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3, o += 4) {
    const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    o[0] = Alphabet[v >> 18];
    o[1] = Alphabet[(v >> 12) & 63];
    o[2] = Alphabet[(v >> 6) & 63];
    o[3] = Alphabet[v & 63];
  }
  if (const std::size_t rest = data.size() - i; rest > 0) {  // the rest of `out` is padding
    const std::uint32_t v = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
    o[0] = Alphabet[v >> 18];
    o[1] = Alphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = Alphabet[(v >> 6) & 63];
  }
  return out;
}

Result<Bytes> Base64Decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t quantum = 0;
  int have = 0;     // symbols in the current group of four
  int padding = 0;  // "=" seen in the current group
  std::size_t lastSymbol = 0;
  std::size_t lastData = 0;  // where the last alphabet symbol stands
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding may only complete a group that already holds two or three symbols.
      if (have + padding < 2) return Fail(IllegalAt(i));
      ++padding;
      if (have + padding == 4) {
        if (padding == 2 && have != 2) return Fail(IllegalAt(i));
        lastSymbol = i;
        break;
      }
      continue;
    }
    if (padding > 0) return Fail(IllegalAt(i));
    const signed char v = Decode[static_cast<unsigned char>(c)];
    if (v < 0) return Fail(IllegalAt(i));
    quantum = (quantum << 6) | static_cast<std::uint32_t>(v);
    lastData = i;
    if (++have == 4) {
      out.push_back(static_cast<std::uint8_t>(quantum >> 16));
      out.push_back(static_cast<std::uint8_t>(quantum >> 8));
      out.push_back(static_cast<std::uint8_t>(quantum));
      quantum = 0;
      have = 0;
    }
  }
  if (padding > 0) {
    if (have + padding != 4) return Fail(IllegalAt(text.size()));
    // Only line breaks may follow the padding.
    for (std::size_t i = lastSymbol + 1; i < text.size(); ++i) {
      if (text[i] != '\r' && text[i] != '\n') return Fail(IllegalAt(i));
    }
    // The bits below the last byte must be zero, or two texts would decode to the same bytes
    // and what we accept would not be what we write.
    if ((quantum & (have == 2 ? 0xF : 0x3)) != 0) return Fail(IllegalAt(lastData));
    if (have == 2) {
      out.push_back(static_cast<std::uint8_t>(quantum >> 4));
    } else {  // three symbols
      out.push_back(static_cast<std::uint8_t>(quantum >> 10));
      out.push_back(static_cast<std::uint8_t>(quantum >> 2));
    }
    return out;
  }
  if (have != 0) return Fail(IllegalAt(text.size()));
  return out;
}

}  // namespace quillory::base
