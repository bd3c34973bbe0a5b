#include "messaging/framing.h"

#include <array>

#include "messaging/endian.h"

namespace quillory::messaging {

using base::Error;
using base::Fail;

const Error& ErrMessageTooLarge() {
  static const Error err =
      Error::New("messaging: message exceeds " + std::to_string(maxMessageSize) + " bytes");
  return err;
}

base::Result<base::Bytes> readFramed(base::Reader& in) {
  std::array<std::uint8_t, 4> prefix;
  if (auto st = base::ReadFull(in, prefix); !st) {
    if (st.error().SameAs(base::ErrEOF())) return Fail(st.error());
    return Fail(Error::WithPrefix("messaging: read length: ", st.error()));
  }
  const std::uint32_t length = DecodeUint32(NativeEndian(), prefix);
  if (length > maxMessageSize) return Fail(ErrMessageTooLarge());
  base::Bytes payload(length);
  if (length == 0) return payload;
  if (auto st = base::ReadFull(in, payload); !st) {
    // An end here is always a failure: the frame promised more bytes.
    const Error cause = st.error().SameAs(base::ErrEOF()) ? base::ErrUnexpectedEOF() : st.error();
    return Fail(Error::WithPrefix("messaging: read payload: ", cause));
  }
  return payload;
}

base::Result<Request> ReadRequest(base::Reader& in) {
  auto payload = readFramed(in);
  if (!payload) return Fail(payload.error());
  auto request = DecodeRequest(base::AsText(*payload));
  if (!request) return Fail(Error::WithPrefix("messaging: unmarshal request: ", request.error()));
  return request;
}

base::Status WriteFrame(base::Writer& out, std::string_view payload) {
  if (payload.size() > maxMessageSize) return Fail(ErrMessageTooLarge());
  std::array<std::uint8_t, 4> prefix;
  EncodeUint32(NativeEndian(), static_cast<std::uint32_t>(payload.size()), prefix);
  if (payload.size() <= oneWriteFrameSize) {
    // Copying a small answer costs less than a second system call, which would also wake the
    // browser a second time.
    base::Bytes frame;
    frame.reserve(prefix.size() + payload.size());
    frame.insert(frame.end(), prefix.begin(), prefix.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    if (auto st = out.Write(frame); !st) {
      return Fail(Error::WithPrefix("messaging: write frame: ", st.error()));
    }
    return {};
  }
  if (auto st = out.Write(prefix); !st) {
    return Fail(Error::WithPrefix("messaging: write length: ", st.error()));
  }
  if (auto st = out.Write(base::AsBytes(payload)); !st) {
    return Fail(Error::WithPrefix("messaging: write payload: ", st.error()));
  }
  return {};
}

base::Status WriteMessage(base::Writer& out, const Response& response) {
  // Encoding a response cannot fail: every member is a string or a list of records.
  return WriteFrame(out, EncodeResponse(response));
}

}  // namespace quillory::messaging
