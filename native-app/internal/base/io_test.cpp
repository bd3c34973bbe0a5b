#include "base/io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quillory::base {
namespace {

TEST(ReadFull, DistinguishesCleanAndCutEnds) {
  BytesReader empty({});
  std::uint8_t buf[4];
  auto st = ReadFull(empty, buf);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().SameAs(ErrEOF()));

  BytesReader cut({1, 2});
  st = ReadFull(cut, buf);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().SameAs(ErrUnexpectedEOF()));

  BytesReader whole({1, 2, 3, 4, 5});
  ASSERT_TRUE(ReadFull(whole, buf));
  EXPECT_EQ(buf[3], 4);
  EXPECT_EQ(whole.Consumed(), 4u);
}

// Hands out its bytes at most `chunk` at a time, counting the calls; fails once it is empty when
// told to.
class ChunkedReader final : public Reader {
 public:
  ChunkedReader(Bytes data, std::size_t chunk, bool failAtEnd = false)
      : data(std::move(data)), chunk(chunk), failAtEnd(failAtEnd) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    ++calls;
    if (pos == data.size() && failAtEnd) return Fail(Error::New("broken pipe"));
    const std::size_t n = std::min({buffer.size(), chunk, data.size() - pos});
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), n, buffer.begin());
    pos += n;
    return n;
  }
  int calls = 0;

 private:
  Bytes data;
  std::size_t chunk, pos = 0;
  bool failAtEnd;
};

Bytes Numbered(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

TEST(BufferedReader, HandsOverTheSameBytesInFewerReads) {
  struct Case {
    std::size_t total, sourceChunk, buffer, read;
    int maxSourceCalls;  // including the one that sees the end
  };
  const Case cases[] = {
      {1000, 1000, 64, 4, 17},    // small reads served from the buffer
      {1000, 10, 64, 4, 101},     // a trickling source: never more calls than without a buffer
      {5000, 5000, 64, 300, 18},  // reads larger than the buffer go straight through
      {5000, 5000, 4096, 1, 3},   // the whole input in two fills
      {0, 1, 64, 4, 1},           // empty input: one call, the end
  };
  for (const Case& c : cases) {
    const Bytes data = Numbered(c.total);
    ChunkedReader source(data, c.sourceChunk);
    BufferedReader reader(source, c.buffer);
    Bytes got;
    std::vector<std::uint8_t> buf(c.read);
    for (;;) {
      auto n = reader.Read(buf);
      ASSERT_TRUE(n);
      if (*n == 0) break;
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    EXPECT_EQ(got, data) << c.total << "/" << c.read;
    EXPECT_LE(source.calls, c.maxSourceCalls) << c.total << "/" << c.read;
  }
}

TEST(BufferedReader, HeldBytesComeBeforeALargeRead) {
  // A frame's pattern: a short read fills the buffer, then a read larger than the buffer must
  // first take what is held.
  const Bytes data = Numbered(1000);
  ChunkedReader source(data, 1000);
  BufferedReader reader(source, 64);
  Bytes got(4 + 300 + 4);
  ASSERT_TRUE(ReadFull(reader, std::span(got).first(4)));
  ASSERT_TRUE(ReadFull(reader, std::span(got).subspan(4, 300)));
  ASSERT_TRUE(ReadFull(reader, std::span(got).last(4)));
  EXPECT_EQ(got, Bytes(data.begin(), data.begin() + 308));
}

TEST(BufferedReader, KeepsTheCleanEndAndPassesErrorsOn) {
  ChunkedReader whole(Numbered(6), 6);
  BufferedReader a(whole, 64);
  std::uint8_t four[4];
  ASSERT_TRUE(ReadFull(a, four));
  auto st = ReadFull(a, four);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().SameAs(ErrUnexpectedEOF()));  // two bytes, then the end

  ChunkedReader broken(Numbered(4), 64, /*failAtEnd=*/true);
  BufferedReader b(broken, 64);
  ASSERT_TRUE(ReadFull(b, four));
  EXPECT_EQ(four[3], Numbered(4)[3]);
  st = ReadFull(b, four);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "broken pipe");
}

}  // namespace
}  // namespace quillory::base
