/*
 * Tests the dispatcher, the size limit on answers and the read-and-answer loop. `Frames` turns
 * JSON texts into the byte stream the loop reads, and `Payloads` cuts its output back into texts,
 * so whole conversations are compared in order. Other tests call `handle` or `answerPayload`
 * directly when framing does not matter. Between them they hold the loop to its contract: a
 * refused request gets an answer and the loop goes on, while a broken stream ends it.
 */
#include "host.h"

#include <gtest/gtest.h>

#include "messaging/endian.h"
#include "messaging/framing.h"
#include "signer/mock.h"

namespace quillory::host {
namespace {

using messaging::Request;
using messaging::Response;

// Puts a 4-byte length in native byte order before each payload, so "hello" becomes 9 bytes. The
// payload is not checked, which lets tests frame text that is not JSON.
base::Bytes Frames(const std::vector<std::string_view>& payloads) {
  base::Bytes out;
  for (std::string_view p : payloads) {
    std::uint8_t prefix[4];
    messaging::EncodeUint32(messaging::NativeEndian(), static_cast<std::uint32_t>(p.size()),
                            prefix);
    out.insert(out.end(), prefix, prefix + 4);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

std::vector<std::string> Payloads(const base::Bytes& stream) {
  base::BytesReader in(stream);
  std::vector<std::string> out;
  for (;;) {
    auto p = messaging::readFramed(in);
    // Any read failure ends the loop, a cut frame as well as a clean end, so callers compare the
    // number or content of the payloads to notice a lost answer.
    if (!p) break;
    out.emplace_back(base::AsText(*p));
  }
  return out;
}

class HostTest : public ::testing::Test {
 protected:
  // Only the signer is set. The chain builder stays null, which the CERT handler checks for, and
  // there is no confirm function.
  void SetUp() override { h.signer = *signer::NewMemorySigner("Quillory Test Signer"); }
  host h;
};

TEST_F(HostTest, HandleAnswersVersionAndValidationFailures) {
  const struct {
    Request req;
    Response want;
  } cases[] = {
      {{.Type = "VERSION", .Nonce = "n1"},
       {.Nonce = "n1", .API = "1.0", .Result = "ok", .HostVersion = hostVersion}},
      {{.Type = "VERSION", .Nonce = "n1", .Origin = "https://a"},
       {.Nonce = "n1", .API = "1.0", .Result = "ok", .HostVersion = hostVersion}},
      {{.Type = "VERSION"},
       {.Nonce = "",
        .API = "1.0",
        .Result = "invalid_request",
        .ErrorMessage = "messaging: request missing nonce"}},
      {{.Type = "PING", .Nonce = "p"},
       {.Nonce = "p",
        .API = "1.0",
        .Result = "invalid_request",
        .ErrorMessage = "messaging: unknown request type: \"PING\""}},
  };
  // Whole responses are compared, so a field that should have stayed empty fails the test too.
  for (const auto& c : cases)
    EXPECT_EQ(handle(h, c.req), c.want) << messaging::EncodeRequest(c.req);
}

// One request carries the fields of all three kinds. The test does not fix which result each kind
// gives, only that any result but "ok" comes with a message.
TEST_F(HostTest, EveryKindGetsOneResponseWithItsNonce) {
  for (const char* type : {"CERT", "SIGN", "SIGN_BATCH"}) {
    Request req{.Type = type,
                .Nonce = std::string("n-") + type,
                .Origin = "https://a",
                .CertID = "memory-test-cert",
                .Hash = "AAAA",
                .HashAlgorithm = "SHA-256",
                .Items = {{"AAAA", "SHA-256", ""}}};
    // `handle` takes the request by value and moves its nonce out; passing a copy keeps
    // `req.Nonce` intact for the comparison.
    const Response r = handle(h, req);
    EXPECT_EQ(r.Nonce, req.Nonce);
    EXPECT_EQ(r.API, "1.0");
    EXPECT_FALSE(r.Result.empty());
    if (r.Result != "ok") {
      EXPECT_FALSE(r.ErrorMessage.empty()) << type;
    }
  }
}

TEST_F(HostTest, RunAnswersInOrderUntilCleanEnd) {
  // The middle request lacks a nonce. It is refused with an empty one, and the third is still
  // answered.
  base::BytesReader in(Frames({R"({"type":"VERSION","nonce":"a"})", R"({"type":"VERSION"})",
                               R"({"type":"VERSION","nonce":"c"})"}));
  base::BytesWriter out;
  const base::Error end = run(in, out, h);
  EXPECT_TRUE(end.SameAs(base::ErrEOF()));
  EXPECT_EQ(
      Payloads(out.Data()),
      (std::vector<std::string>{
          R"({"nonce":"a","api":"1.0","result":"ok","host_version":")" QUILLORY_VERSION R"("})",
          R"({"nonce":"","api":"1.0","result":"invalid_request","error_message":"messaging: request missing nonce"})",
          R"({"nonce":"c","api":"1.0","result":"ok","host_version":")" QUILLORY_VERSION R"("})"}));
}

// Requests a hostile page can send: each is refused with an answer that fits a frame, and the
// host goes on to the next one.
TEST_F(HostTest, HostileRequestsAreAnsweredAndTheHostKeepsRunning) {
  // Starts with the quote that closes the nonce, so a case puts the echoed nonce, or nothing,
  // before it. A nonce of 1024 bytes is echoed and one of 1025 is not. The 100,000 "<" in the last
  // type would take 6 bytes each once escaped, 600,000 in all and over the 524,288 limit, so the
  // short answer replaces the quoted type.
  const std::string refused = R"(","api":"1.0","result":"invalid_request","error_message":")";
  const struct {
    std::string request, answer;
  } cases[] = {
      {R"({"type":"VERSION","nonce":")" + std::string(1024, 'n') + R"("})",
       R"({"nonce":")" + std::string(1024, 'n') +
           R"(","api":"1.0","result":"ok","host_version":"0.2.4"})"},
      {R"({"type":"VERSION","nonce":")" + std::string(1025, 'n') + R"("})",
       R"({"nonce":")" + refused + R"(messaging: nonce exceeds 1024 bytes"})"},
      {R"({"type":"VERSION","nonce":")" + std::string(90000, '<') + R"("})",
       R"({"nonce":")" + refused + R"(messaging: nonce exceeds 1024 bytes"})"},
      {R"({"type":"CERT","nonce":"o","origin":"https://a.example","Origin":"https://evil.example"})",
       R"({"nonce":"o)" + refused + R"(messaging: member \"origin\" appears more than once"})"},
      {R"({"type":"VERSION","nonce":"e","nonce":"f"})",
       R"({"nonce":"e)" + refused + R"(messaging: member \"nonce\" appears more than once"})"},
      {R"({"type":"SIGN_BATCH","nonce":"b","origin":"https://a.example","cert_id":"c","items":[{"hash":"AA==","hash_algorithm":"SHA-256","HASH":"AQ=="}]})",
       R"({"nonce":"b)" + refused + R"(messaging: member \"items.hash\" appears more than once"})"},
      {R"({"type":")" + std::string(100000, '<') + R"(","nonce":"t"})",
       R"({"nonce":"t)" + refused + R"(messaging: message exceeds 524288 bytes"})"},
  };
  // The views point into the strings of `cases`, which must live until `Frames` has copied them.
  std::vector<std::string_view> frames;
  std::vector<std::string> want;
  for (const auto& c : cases) {
    frames.push_back(c.request);
    want.push_back(c.answer);
  }
  // An ordinary request at the end proves that none of the refusals stopped the loop.
  frames.push_back(R"({"type":"VERSION","nonce":"last"})");
  want.push_back(R"({"nonce":"last","api":"1.0","result":"ok","host_version":"0.2.4"})");
  const base::Bytes input = Frames(frames);
  base::BytesReader in(input);
  base::BytesWriter out;
  EXPECT_TRUE(run(in, out, h).SameAs(base::ErrEOF()));
  EXPECT_EQ(Payloads(out.Data()), want);
}

TEST(AnswerPayload, AnAnswerTooLargeForAFrameIsReplacedByOneThatFits) {
  // 524,288 / 5 gives 104,857 characters, which would fit a frame as they are but take 629,142
  // bytes once escaped. The size must therefore be measured on the encoded JSON.
  const std::string huge(messaging::maxMessageSize / 5, '&');  // 6 bytes each once escaped
  const struct {
    Response resp;
    std::string want;
  } cases[] = {
      {{.Nonce = "n", .API = "1.0", .Result = "ok", .HostVersion = "0.2.4"},
       R"({"nonce":"n","api":"1.0","result":"ok","host_version":"0.2.4"})"},
      {{.Nonce = "n", .API = "1.0", .Result = "invalid_request", .ErrorMessage = huge},
       R"({"nonce":"n","api":"1.0","result":"invalid_request","error_message":"messaging: message exceeds 524288 bytes"})"},
      {{.Nonce = "n",
        .API = "1.0",
        .Result = "ok",
        .Signatures = {{.Result = "ok", .Signature = "c2ln"},
                       {.Result = "signing_failed", .ErrorMessage = huge}}},
       R"({"nonce":"n","api":"1.0","result":"signing_failed","error_message":"messaging: message exceeds 524288 bytes"})"},
      {{.Nonce = "n", .API = "1.0", .Result = "signing_failed", .ErrorMessage = huge},
       R"({"nonce":"n","api":"1.0","result":"signing_failed","error_message":"messaging: message exceeds 524288 bytes"})"},
  };
  // In the oversized batch even the good signature is dropped and "ok" becomes "signing_failed";
  // only a refused request keeps its own result code.
  for (const auto& c : cases) EXPECT_EQ(answerPayload(c.resp), c.want);
}

TEST_F(HostTest, RunStopsAtABrokenFrameAfterAnsweringEarlierOnes) {
  // The second frame is complete, but its content is not JSON. That is a read error, not a refused
  // request, so it gets no answer and ends the loop.
  base::Bytes input = Frames({R"({"type":"VERSION","nonce":"a"})", "hello"});
  base::BytesReader in(input);
  base::BytesWriter out;
  const base::Error err = run(in, out, h);
  EXPECT_TRUE(err.Text().starts_with("read request: messaging: unmarshal request: ")) << err.Text();
  EXPECT_EQ(Payloads(out.Data()).size(), 1u);

  base::Bytes cut = Frames({R"({"type":"VERSION","nonce":"a"})"});
  // A single byte of the 4-byte length makes the end of input unexpected, so `run` reports a read
  // error instead of the clean `ErrEOF`.
  cut.push_back(0x10);
  base::BytesReader cutIn(cut);
  base::BytesWriter cutOut;
  EXPECT_EQ(run(cutIn, cutOut, h).Text(), "read request: messaging: read length: unexpected EOF");
  EXPECT_EQ(Payloads(cutOut.Data()).size(), 1u);
}

}  // namespace
}  // namespace quillory::host
