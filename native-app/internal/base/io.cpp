#include "base/io.h"

#include <algorithm>
#include <cstring>

namespace quillory::base {

const Error& ErrEOF() {
  static const Error err = Error::New("EOF");
  return err;
}

const Error& ErrUnexpectedEOF() {
  static const Error err = Error::New("unexpected EOF");
  return err;
}

Status ReadFull(Reader& reader, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto n = reader.Read(buffer.subspan(done));
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail(done == 0 ? ErrEOF() : ErrUnexpectedEOF());
    done += *n;
  }
  return {};
}

Result<std::size_t> BufferedReader::Read(std::span<std::uint8_t> buffer) {
  if (begin == end) {
    if (buffer.size() >= size) return source.Read(buffer);
    auto n = source.Read(std::span(held.get(), size));
    if (!n) return Fail(n.error());
    begin = 0;
    end = *n;
  }
  const std::size_t n = std::min(buffer.size(), end - begin);
  std::memcpy(buffer.data(), held.get() + begin, n);
  begin += n;
  return n;
}

Result<std::size_t> BytesReader::Read(std::span<std::uint8_t> buffer) {
  const std::size_t n = std::min(buffer.size(), data.size() - pos);
  if (n > 0) std::memcpy(buffer.data(), data.data() + pos, n);
  pos += n;
  return n;
}

Status BytesWriter::Write(ByteView data) {
  ++calls;
  written.insert(written.end(), data.begin(), data.end());
  return {};
}

}  // namespace quillory::base
