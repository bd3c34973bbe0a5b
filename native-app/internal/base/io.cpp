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
  if (begin_ == end_) {
    if (buffer.size() >= size_) return source_.Read(buffer);
    auto n = source_.Read(std::span(buffer_.get(), size_));
    if (!n) return Fail(n.error());
    begin_ = 0;
    end_ = *n;
  }
  const std::size_t n = std::min(buffer.size(), end_ - begin_);
  std::memcpy(buffer.data(), buffer_.get() + begin_, n);
  begin_ += n;
  return n;
}

Result<std::size_t> BytesReader::Read(std::span<std::uint8_t> buffer) {
  const std::size_t n = std::min(buffer.size(), data_.size() - pos_);
  if (n > 0) std::memcpy(buffer.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Status BytesWriter::Write(ByteView data) {
  ++calls_;
  data_.insert(data_.end(), data.begin(), data.end());
  return {};
}

}  // namespace quillory::base
