#pragma once

#include "base/bytes.h"
#include "base/error.h"
#include "base/io.h"
#include "messaging/protocol.h"

namespace quillory::messaging {

// The largest payload of one frame, in both directions (the 4 length bytes not counted).
inline constexpr std::uint32_t maxMessageSize = 524288;

// "messaging: message exceeds 524288 bytes": one value, returned as is by reader and writer.
const base::Error& ErrMessageTooLarge();

// Reads one frame's payload. A clean end before the first byte returns base::ErrEOF() itself.
base::Result<base::Bytes> readFramed(base::Reader& in);

// Reads one frame and decodes the request in it.
base::Result<Request> ReadRequest(base::Reader& in);

// Frames up to this size are written in one call, length and payload together; a larger payload
// is written after its length, without being copied.
inline constexpr std::size_t oneWriteFrameSize = 16 * 1024;

// Writes one frame (in one write call up to oneWriteFrameSize, else two).
base::Status WriteMessage(base::Writer& out, const Response& response);
// The same for an already encoded payload.
base::Status WriteFrame(base::Writer& out, std::string_view payload);

}  // namespace quillory::messaging
