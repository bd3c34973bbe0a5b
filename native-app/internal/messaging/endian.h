#pragma once

#include <cstdint>
#include <span>

namespace quillory::messaging {

enum class ByteOrder { Little, Big };

// The machine's byte order, found once by storing the 16-bit value 1 and looking at its first
// byte. Frame lengths are written and read in this order.
ByteOrder NativeEndian();

std::uint32_t DecodeUint32(ByteOrder order, std::span<const std::uint8_t, 4> bytes);
void EncodeUint32(ByteOrder order, std::uint32_t value, std::span<std::uint8_t, 4> bytes);

}  // namespace quillory::messaging
