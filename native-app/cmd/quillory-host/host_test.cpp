#include "host.h"

#include <gtest/gtest.h>

#include "messaging/endian.h"
#include "messaging/framing.h"
#include "signer/mock.h"

namespace quillory::host {
namespace {

using messaging::Request;
using messaging::Response;

base::Bytes Frames(std::initializer_list<std::string_view> payloads) {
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
    if (!p) break;
    out.emplace_back(base::AsText(*p));
  }
  return out;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { h_.signer = *signer::NewMemorySigner("Quillory Test Signer"); }
  host h_;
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
  for (const auto& c : cases)
    EXPECT_EQ(handle(h_, c.req), c.want) << messaging::EncodeRequest(c.req);
}

TEST_F(HostTest, EveryKindGetsOneResponseWithItsNonce) {
  for (const char* type : {"CERT", "SIGN", "SIGN_BATCH"}) {
    Request req{.Type = type,
                .Nonce = std::string("n-") + type,
                .Origin = "https://a",
                .CertID = "memory-test-cert",
                .Hash = "AAAA",
                .HashAlgorithm = "SHA-256",
                .Items = {{"AAAA", "SHA-256", ""}}};
    const Response r = handle(h_, req);
    EXPECT_EQ(r.Nonce, req.Nonce);
    EXPECT_EQ(r.API, "1.0");
    EXPECT_FALSE(r.Result.empty());
    if (r.Result != "ok") {
      EXPECT_FALSE(r.ErrorMessage.empty()) << type;
    }
  }
}

TEST_F(HostTest, RunAnswersInOrderUntilCleanEnd) {
  base::BytesReader in(Frames({R"({"type":"VERSION","nonce":"a"})", R"({"type":"VERSION"})",
                               R"({"type":"VERSION","nonce":"c"})"}));
  base::BytesWriter out;
  const base::Error end = run(in, out, h_);
  EXPECT_TRUE(end.SameAs(base::ErrEOF()));
  EXPECT_EQ(
      Payloads(out.Data()),
      (std::vector<std::string>{
          R"({"nonce":"a","api":"1.0","result":"ok","host_version":")" QUILLORY_VERSION R"("})",
          R"({"nonce":"","api":"1.0","result":"invalid_request","error_message":"messaging: request missing nonce"})",
          R"({"nonce":"c","api":"1.0","result":"ok","host_version":")" QUILLORY_VERSION R"("})"}));
}

TEST_F(HostTest, RunStopsAtABrokenFrameAfterAnsweringEarlierOnes) {
  base::Bytes input = Frames({R"({"type":"VERSION","nonce":"a"})", "hello"});
  base::BytesReader in(input);
  base::BytesWriter out;
  const base::Error err = run(in, out, h_);
  EXPECT_TRUE(err.Text().starts_with("read request: messaging: unmarshal request: ")) << err.Text();
  EXPECT_EQ(Payloads(out.Data()).size(), 1u);

  base::Bytes cut = Frames({R"({"type":"VERSION","nonce":"a"})"});
  cut.push_back(0x10);
  base::BytesReader cut_in(cut);
  base::BytesWriter cut_out;
  EXPECT_EQ(run(cut_in, cut_out, h_).Text(),
            "read request: messaging: read length: unexpected EOF");
  EXPECT_EQ(Payloads(cut_out.Data()).size(), 1u);
}

}  // namespace
}  // namespace quillory::host
