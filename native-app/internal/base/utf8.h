#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillory::base {

inline constexpr char32_t ReplacementChar = 0xFFFD;

// One decoded code point. An invalid or truncated sequence decodes as {ReplacementChar, 1,
// false}: exactly one byte is consumed, so every invalid byte is handled on its own.
struct DecodedRune {
  char32_t rune;
  std::size_t size;
  bool valid;
};
DecodedRune DecodeRune(std::string_view s, std::size_t pos);

void AppendUTF8(std::string& out, char32_t rune);
bool IsValidUTF8(std::string_view s);
// Replaces every byte that is not part of a valid UTF-8 sequence with U+FFFD.
std::string RepairUTF8(std::string_view s);

// UTF-16 for Windows calls; invalid UTF-8 bytes become U+FFFD.
std::u16string ToUTF16(std::string_view s);
// UTF-8 from UTF-16; unpaired surrogates become U+FFFD.
std::string FromUTF16(std::u16string_view s);

}  // namespace quillory::base
