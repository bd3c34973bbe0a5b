// The frame reader over an arbitrary byte stream: every read ends in a frame, a clean end or an
// error; it never takes a byte beyond the length a prefix declared; a frame it returns written
// again gives the bytes it was read from. Read again through the host's read-ahead buffer, the
// stream gives the same frames and ends the same way.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/io.h"
#include "fuzz/fuzz_support.h"
#include "messaging/endian.h"
#include "messaging/framing.h"

namespace quillory::fuzz {
namespace {

// Hands out the stream in pieces of at most `piece` bytes, as a pipe does, and remembers the
// largest request so that a read beyond a frame shows.
class PipeReader final : public base::Reader {
 public:
  PipeReader(std::string_view data, std::size_t piece) : data(data), piece(piece) {}

  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    Require(!buffer.empty(), "the reader is never asked for zero bytes");
    const std::size_t n = std::min({buffer.size(), data.size() - pos, piece});
    std::memcpy(buffer.data(), data.data() + pos, n);
    pos += n;
    return n;
  }
  std::size_t Consumed() const { return pos; }

 private:
  std::string_view data;
  std::size_t piece;
  std::size_t pos = 0;
};

// The frames read one after another up to the first failure, and that failure's text.
struct Outcome {
  std::vector<base::Bytes> frames;
  std::string end;
  bool operator==(const Outcome&) const = default;
};

Outcome ReadAll(base::Reader& reader) {
  Outcome out;
  for (;;) {
    auto frame = messaging::readFramed(reader);
    if (!frame) {
      out.end = frame.error().Text();
      return out;
    }
    out.frames.push_back(std::move(*frame));
  }
}

// Reads the stream directly, checking every frame and the way it ends.
Outcome ReadChecked(std::string_view stream, std::size_t piece) {
  PipeReader reader(stream, piece);
  Outcome out;
  for (;;) {
    const std::size_t start = reader.Consumed();
    auto frame = messaging::readFramed(reader);
    if (!frame) {
      out.end = frame.error().Text();
      if (frame.error().SameAs(base::ErrEOF())) {
        Require(start == stream.size(), "a clean end only where the stream ends");
        return out;
      }
      const std::size_t left = stream.size() - start;
      if (left < 4) {
        Require(reader.Consumed() == stream.size(), "a short prefix is read to the end");
        return out;
      }
      std::array<std::uint8_t, 4> prefix;
      std::memcpy(prefix.data(), stream.data() + start, 4);
      const std::uint32_t length =
          messaging::DecodeUint32(messaging::NativeEndian(), std::span(prefix));
      if (length > messaging::maxMessageSize) {
        Require(frame.error().SameAs(messaging::ErrMessageTooLarge()), "too large is refused");
        Require(reader.Consumed() == start + 4, "nothing read after a refused length");
      } else {
        Require(left - 4 < length, "an error only when the payload is cut short");
        Require(reader.Consumed() == stream.size(), "a cut payload is read to the end");
      }
      return out;
    }
    Require(frame->size() <= messaging::maxMessageSize, "a frame within the limit");
    Require(reader.Consumed() == start + 4 + frame->size(), "no byte read past the frame");
    base::BytesWriter again;
    Require(messaging::WriteFrame(again, base::AsText(*frame)).has_value(), "a frame re-frames");
    Require(base::AsText(again.Data()) == stream.substr(start, 4 + frame->size()),
            "re-framing gives the same bytes");
    out.frames.push_back(std::move(*frame));
  }
}

void Run(std::string_view input) {
  if (input.empty()) return;
  // The first byte sets how much one read call returns at most (1 to 256 bytes).
  const std::size_t piece = static_cast<unsigned char>(input[0]) + 1;
  const std::string_view stream = input.substr(1);
  const Outcome direct = ReadChecked(stream, piece);

  // A buffer of 1 to 16 bytes, so that reads both through it and past it are met.
  PipeReader source(stream, piece);
  base::BufferedReader buffered(source, piece % 16 + 1);
  Require(ReadAll(buffered) == direct, "read-ahead changes nothing read");
}

}  // namespace
}  // namespace quillory::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillory::fuzz::Run(quillory::fuzz::AsText(data, size));
  return 0;
}
