#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "base/bytes.h"
#include "base/error.h"

namespace quillory::base {

// The end of a stream, met before anything was read.
const Error& ErrEOF();
// The end of a stream, met in the middle of something that had to be read whole.
const Error& ErrUnexpectedEOF();

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads at least one byte into `buffer` (which is not empty); 0 means the end of the stream.
  virtual Result<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` or fails.
  virtual Status Write(ByteView data) = 0;
};

// Fills `buffer` completely. An end before the first byte gives ErrEOF itself, an end after some
// bytes ErrUnexpectedEOF; other read errors pass through.
Status ReadFull(Reader& reader, std::span<std::uint8_t> buffer);

// Reads ahead from another reader into a fixed buffer, so that many small reads (a frame's
// length, then its payload) cost one system call while input is waiting. A read larger than the
// buffer, with nothing held, goes straight through without a copy.
class BufferedReader final : public Reader {
 public:
  // The buffer is left uninitialised: only what a read puts there is ever looked at, and pages
  // that are never written cost no memory.
  explicit BufferedReader(Reader& source, std::size_t size = 64 * 1024)
      : source(source), held(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size(size) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;

 private:
  Reader& source;
  std::unique_ptr<std::uint8_t[]> held;
  std::size_t size;
  std::size_t begin = 0, end = 0;  // the bytes not yet read are held[begin, end)
};

// A reader over bytes in memory, and a writer that collects them: for tests and tools.
class BytesReader final : public Reader {
 public:
  explicit BytesReader(Bytes data) : data(std::move(data)) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  std::size_t Consumed() const { return pos; }

 private:
  Bytes data;
  std::size_t pos = 0;
};

class BytesWriter final : public Writer {
 public:
  Status Write(ByteView data) override;
  const Bytes& Data() const { return written; }
  std::size_t WriteCalls() const { return calls; }

 private:
  Bytes written;
  std::size_t calls = 0;
};

}  // namespace quillory::base
