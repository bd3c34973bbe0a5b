/*
 * Checks the framing layer through in-memory streams: the bytes a frame has on the wire, the
 * errors for cut or oversized input, and the number of write calls a frame takes. Prefix and Frame
 * build the expected bytes independently of the writer, so the same helpers feed the reading tests
 * and check the output of the writing ones. Reading tests run readFramed or ReadRequest over a
 * BytesReader; writing tests use a BytesWriter, or FailingWriter when the stream itself has to
 * fail.
 */
#include "messaging/framing.h"

#include <gtest/gtest.h>

#include "messaging/endian.h"

namespace quillory::messaging {
namespace {

using base::Bytes;
using base::BytesReader;

Bytes Prefix(std::uint32_t n) {
  // Parentheses matter: they make four zero bytes, while braces would make one byte of value 4 and
  // the span below would run past it.
  Bytes b(4);
  EncodeUint32(NativeEndian(), n, std::span<std::uint8_t, 4>(b.data(), 4));
  return b;
}

Bytes Frame(std::string_view payload) {
  Bytes b = Prefix(static_cast<std::uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Other tests spell out length bytes by hand and rely on this order: 64 is 40 00 00 00 here. The
// big-endian case decodes 00 00 01 02 as 1 * 256 + 2 = 0x102.
TEST(Framing, NativeOrderIsLittleEndianHere) {
  EXPECT_EQ(NativeEndian(), ByteOrder::Little);
  EXPECT_EQ(Prefix(64), (Bytes{0x40, 0, 0, 0}));
  const std::uint8_t be[4] = {0, 0, 1, 2};
  EXPECT_EQ(DecodeUint32(ByteOrder::Big, be), 0x102u);
}

TEST(Framing, CleanEndIsEOFItselfAfterACompleteFrame) {
  BytesReader in(Frame(R"({"type":"VERSION","nonce":"abc"})"));
  auto first = readFramed(in);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 32u);
  auto end = readFramed(in);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().SameAs(base::ErrEOF()));
}

// The three cuts fall inside the length (2 of 4 bytes), inside the payload (4 of 10 bytes) and
// right between the two. The last shows that an end after the length is no longer a clean one.
TEST(Framing, CutInputIsAnErrorWrappingUnexpectedEOF) {
  const struct {
    Bytes input;
    std::string text;
  } cases[] = {
      {{0x20, 0x00}, "messaging: read length: unexpected EOF"},
      {[] {
         Bytes b = Prefix(10);
         b.insert(b.end(), {'a', 'b', 'c', 'd'});
         return b;
       }(),
       "messaging: read payload: unexpected EOF"},
      {Prefix(3), "messaging: read payload: unexpected EOF"},
  };
  for (const auto& c : cases) {
    BytesReader in(c.input);
    auto got = readFramed(in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.text);
    EXPECT_TRUE(got.error().Is(base::ErrUnexpectedEOF()));
  }
}

TEST(Framing, SizeLimit) {
  Bytes max = Prefix(maxMessageSize);
  max.resize(max.size() + maxMessageSize, ' ');
  BytesReader ok(max);
  auto got = readFramed(ok);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), maxMessageSize);

  // One byte over the limit, and the largest length four bytes can announce. The 100 bytes that
  // follow would show up in Consumed() if the reader went on.
  for (std::uint32_t n : {maxMessageSize + 1, 0xFFFFFFFFu}) {
    Bytes input = Prefix(n);
    input.resize(input.size() + 100, 'x');
    BytesReader in(input);
    auto big = readFramed(in);
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().SameAs(ErrMessageTooLarge()));
    EXPECT_EQ(big.error().Text(), "messaging: message exceeds 524288 bytes");
    EXPECT_EQ(in.Consumed(), 4u);  // the announced payload is neither read nor skipped
  }
}

TEST(Framing, ZeroLengthGivesEmptyPayloadThatFailsToDecode) {
  BytesReader raw(Prefix(0));
  auto payload = readFramed(raw);
  ASSERT_TRUE(payload);
  EXPECT_TRUE(payload->empty());

  BytesReader in(Prefix(0));
  auto req = ReadRequest(in);
  ASSERT_FALSE(req);
  // Only the prefix is compared, as the rest of the text comes from the decoder.
  EXPECT_TRUE(req.error().Text().starts_with("messaging: unmarshal request: "))
      << req.error().Text();
}

TEST(Framing, ReadRequestDecodesAFrame) {
  BytesReader in(Frame(R"({"type":"VERSION","nonce":"abc"})"));
  auto req = ReadRequest(in);
  ASSERT_TRUE(req);
  EXPECT_EQ(*req, (Request{.Type = "VERSION", .Nonce = "abc"}));
}

class FailingWriter final : public base::Writer {
 public:
  explicit FailingWriter(int failOnCall) : failOnCall(failOnCall) {}
  base::Status Write(base::ByteView) override {
    // Calls count from 1, so failOnCall 2 lets the length through and fails the payload. Only that
    // one call fails.
    if (++calls == failOnCall) return base::Fail(cause);
    return {};
  }
  const base::Error cause = base::Error::New("broken pipe");
  int calls = 0;

 private:
  int failOnCall;
};

TEST(Framing, ASmallFrameInOneWriteALargeOneInTwoWithoutACopy) {
  base::BytesWriter out;
  Response r{.Nonce = "abc", .API = "1.0", .Result = "ok", .HostVersion = "9.8.7"};
  r.Certificates = {};  // present but empty: no member
  ASSERT_TRUE(WriteMessage(out, r));
  EXPECT_EQ(out.WriteCalls(), 1u);
  EXPECT_EQ(out.Data(),
            Frame(R"({"nonce":"abc","api":"1.0","result":"ok","host_version":"9.8.7"})"));
  EXPECT_EQ(out.Data()[0], 64);

  // Both sides of the boundary: 16384 bytes go out in one call, 16385 in two, with the same layout
  // on the wire.
  for (const std::size_t size : {oneWriteFrameSize, oneWriteFrameSize + 1}) {
    base::BytesWriter big;
    const std::string payload(size, 'p');
    ASSERT_TRUE(WriteFrame(big, payload));
    EXPECT_EQ(big.WriteCalls(), size == oneWriteFrameSize ? 1u : 2u) << size;
    EXPECT_EQ(big.Data(), Frame(payload)) << size;
  }
}

TEST(Framing, WriteErrorsWrapTheStreamError) {
  const struct {
    std::size_t payloadSize;
    int failOnCall;
    std::string prefix;
  } cases[] = {
      {10, 1, "messaging: write frame: "},
      {oneWriteFrameSize + 1, 1, "messaging: write length: "},
      {oneWriteFrameSize + 1, 2, "messaging: write payload: "},
  };
  for (const auto& c : cases) {
    FailingWriter out(c.failOnCall);
    auto st = WriteFrame(out, std::string(c.payloadSize, 'p'));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.prefix + "broken pipe");
    EXPECT_TRUE(st.error().Is(out.cause));
  }
}

TEST(Framing, OversizedResponseIsNotWrittenAtAll) {
  base::BytesWriter out;
  Response r{.Nonce = "n", .API = "1.0", .Result = "signing_failed"};
  // The message alone fills the limit, so the JSON around it pushes the encoded payload over.
  r.ErrorMessage.assign(maxMessageSize, 'x');
  auto st = WriteMessage(out, r);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().SameAs(ErrMessageTooLarge()));
  EXPECT_EQ(out.WriteCalls(), 0u);

  // Exactly at the limit is still written.
  const std::string exact(maxMessageSize, 'y');
  // The total below holds only because the refused response left nothing in this same writer.
  ASSERT_TRUE(WriteFrame(out, exact));
  EXPECT_EQ(out.Data().size(), maxMessageSize + 4);
}

}  // namespace
}  // namespace quillory::messaging
