#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::base {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsText(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Lower-case hexadecimal, two digits per byte.
std::string HexLower(ByteView bytes);
// The value of at most eight hexadecimal digits of either case; nothing if one is not a digit.
std::optional<std::uint32_t> HexValue(std::string_view digits);

}  // namespace quillory::base
