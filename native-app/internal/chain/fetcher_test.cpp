#include <gtest/gtest.h>

#include "chain/chain.h"
#include "httpclient/test_server.h"
#include "x509/testing.h"

namespace quillory::chain {
namespace {

using namespace std::chrono_literals;
using httpclient::testing::LoopbackServer;
using httpclient::testing::Reply;

// The real fetcher over the platform's HTTP client and a server on 127.0.0.1.
class FetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = x509::testing::Root("Root");
    auto t = x509::testing::Authority("Mid");
    t.ca_issuer_urls = {server_.URL("/root")};
    mid_ = x509::testing::Issuer{t, x509::testing::NewKey(x509::KeyType::RSA), nullptr};
    mid_.cert = x509::testing::Issue(mid_.tmpl, root_, mid_.key.get());
  }
  x509::CertificatePtr LeafNaming(std::vector<std::string> urls) {
    auto t = x509::testing::Leaf("Leaf");
    t.ca_issuer_urls = std::move(urls);
    return x509::testing::Issue(t, mid_, leaf_key_.get());
  }
  Reply Route(const std::string& path) {
    const auto der = [](const x509::CertificatePtr& c) {
      return std::string(c->DER().begin(), c->DER().end());
    };
    if (path == "/mid") return {200, der(mid_.cert)};
    if (path == "/root") return {200, der(root_.cert)};
    if (path == "/moved") return {301, "", {{"Location", "/mid"}}};
    if (path == "/big") return {200, der(mid_.cert) + std::string(2 << 20, '\0')};
    if (path == "/slow") return {200, der(mid_.cert), {}, 3s};
    return {404, "not here"};
  }

  x509::testing::Issuer root_, mid_;
  x509::EvpPkeyPtr leaf_key_ = x509::testing::NewKey(x509::KeyType::ECDSA);
  LoopbackServer server_{[this](const std::string& p) { return Route(p); }};
  // A short limit keeps the slow case short.
  Fetcher fetch_ = HTTPFetcher(httpclient::NewClient({.timeout = 1s}));
};

TEST_F(FetcherTest, DownloadsAndRefuses) {
  const auto ctx = base::Context::Background();
  auto mid = fetch_(ctx, server_.URL("/mid"));
  ASSERT_TRUE(mid.has_value()) << mid.error().Text();
  EXPECT_EQ(*mid, mid_.cert->DER());

  auto moved = fetch_(ctx, server_.URL("/moved"));
  ASSERT_TRUE(moved.has_value()) << moved.error().Text();
  EXPECT_EQ(*moved, mid_.cert->DER());

  auto big = fetch_(ctx, server_.URL("/big"));
  ASSERT_TRUE(big.has_value()) << big.error().Text();
  EXPECT_EQ(big->size(), std::size_t{1} << 20);

  const std::string missing = server_.URL("/missing");
  auto not_found = fetch_(ctx, missing);
  ASSERT_FALSE(not_found.has_value());
  EXPECT_EQ(not_found.error().Text(), "chain: GET " + missing + ": status 404");

  const struct {
    const char* url;
    const char* want;
  } refused[] = {
      {"ldap://ldap.example/cn=CA",
       R"(chain: unsupported AIA scheme in "ldap://ldap.example/cn=CA")"},
      {"HTTP://127.0.0.1/mid", R"(chain: unsupported AIA scheme in "HTTP://127.0.0.1/mid")"},
      {"file:///etc/x\n", R"(chain: unsupported AIA scheme in "file:///etc/x\n")"},
  };
  for (const auto& c : refused) {
    auto r = fetch_(ctx, c.url);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
  }
  EXPECT_EQ(server_.Heads().size(), 5u);  // nothing was asked for the refused ones
}

TEST_F(FetcherTest, BuilderOverHTTP) {
  const auto ctx = base::Context::Background();
  auto builder = NewBuilder(fetch_);
  // The time-out yields nothing and is not asked again within a minute; the cut answer parses to
  // nothing and is kept.
  const auto leaf = LeafNaming({server_.URL("/slow"), server_.URL("/big"), server_.URL("/mid")});
  for (int round = 0; round < 2; ++round) {
    const auto chain = builder->Build(ctx, leaf);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0]->DER(), mid_.cert->DER());
    EXPECT_EQ(chain[1]->DER(), root_.cert->DER());
  }
  EXPECT_EQ(server_.Hits("/slow"), 1);
  EXPECT_EQ(server_.Hits("/big"), 1);
  EXPECT_EQ(server_.Hits("/mid"), 1);
  EXPECT_EQ(server_.Hits("/root"), 1);
}

}  // namespace
}  // namespace quillory::chain
