#include "messaging/endian.h"

#include <cstring>

namespace quillory::messaging {
namespace {

ByteOrder DetectByteOrder() {
  const std::uint16_t one = 1;
  std::uint8_t first;
  std::memcpy(&first, &one, 1);
  return first == 1 ? ByteOrder::Little : ByteOrder::Big;
}

const ByteOrder nativeEndian = DetectByteOrder();

}  // namespace

ByteOrder NativeEndian() { return nativeEndian; }

std::uint32_t DecodeUint32(ByteOrder order, std::span<const std::uint8_t, 4> b) {
  if (order == ByteOrder::Little) {
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
  }
  return std::uint32_t{b[3]} | std::uint32_t{b[2]} << 8 | std::uint32_t{b[1]} << 16 |
         std::uint32_t{b[0]} << 24;
}

void EncodeUint32(ByteOrder order, std::uint32_t v, std::span<std::uint8_t, 4> b) {
  for (int i = 0; i < 4; ++i) {
    const int shift = order == ByteOrder::Little ? 8 * i : 8 * (3 - i);
    b[i] = static_cast<std::uint8_t>(v >> shift);
  }
}

}  // namespace quillory::messaging
