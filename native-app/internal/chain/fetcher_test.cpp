/*
 * Runs the HTTP fetcher against a local server, first alone and then beneath a builder. The server
 * answers by path with a certificate, a redirect, an oversized body, a late reply or a 404. The
 * certificates in turn name the server's addresses, so a build follows them over real requests,
 * and the server's own records show what was asked.
 */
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
    root = x509::testing::Root("Root");
    auto t = x509::testing::Authority("Mid");
    t.caIssuerURLs = {server.URL("/root")};
    mid = x509::testing::Issuer{t, x509::testing::NewKey(x509::KeyType::RSA), nullptr};
    mid.cert = x509::testing::Issue(mid.tmpl, root, mid.key.get());
  }
  x509::CertificatePtr LeafNaming(std::vector<std::string> urls) {
    auto t = x509::testing::Leaf("Leaf");
    t.caIssuerURLs = std::move(urls);
    return x509::testing::Issue(t, mid, leafKey.get());
  }
  Reply Route(const std::string& path) {
    const auto der = [](const x509::CertificatePtr& c) {
      return std::string(c->DER().begin(), c->DER().end());
    };
    if (path == "/mid") return {200, der(mid.cert)};
    if (path == "/root") return {200, der(root.cert)};
    if (path == "/moved") return {301, "", {{"Location", "/mid"}}};
    // A certificate followed by 2 MiB of zeros exceeds the 1 MiB limit, so the fetcher is sure to
    // cut it.
    if (path == "/big") return {200, der(mid.cert) + std::string(2 << 20, '\0')};
    // Three seconds of delay against the client's limit of one forces a time-out.
    if (path == "/slow") return {200, der(mid.cert), {}, 3s};
    return {404, "not here"};
  }

  x509::testing::Issuer root, mid;
  x509::EvpPkeyPtr leafKey = x509::testing::NewKey(x509::KeyType::ECDSA);
  // Declared after the certificates because its handler reads them: the server is destroyed first.
  // Its address is already available when SetUp writes it into Mid.
  LoopbackServer server{[this](const std::string& p) { return Route(p); }};
  // A short limit keeps the slow case short.
  Fetcher fetch = HTTPFetcher(httpclient::NewClient({.timeout = 1s}));
};

TEST_F(FetcherTest, DownloadsAndRefuses) {
  const auto ctx = base::Context::Background();
  auto fetched = fetch(ctx, server.URL("/mid"));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().Text();
  EXPECT_EQ(*fetched, mid.cert->DER());

  auto moved = fetch(ctx, server.URL("/moved"));
  ASSERT_TRUE(moved.has_value()) << moved.error().Text();
  EXPECT_EQ(*moved, mid.cert->DER());

  auto big = fetch(ctx, server.URL("/big"));
  ASSERT_TRUE(big.has_value()) << big.error().Text();
  // An oversized answer is no error: the fetcher returns its first 1,048,576 bytes.
  EXPECT_EQ(big->size(), std::size_t{1} << 20);

  const std::string missing = server.URL("/missing");
  auto notFound = fetch(ctx, missing);
  ASSERT_FALSE(notFound.has_value());
  EXPECT_EQ(notFound.error().Text(), "chain: GET " + missing + ": status 404");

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
    auto r = fetch(ctx, c.url);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // One request each for /mid, /big and /missing, and two for /moved, whose redirect leads to
  // /mid.
  EXPECT_EQ(server.Heads().size(), 5u);  // nothing was asked for the refused ones
}

TEST_F(FetcherTest, BuilderOverHTTP) {
  const auto ctx = base::Context::Background();
  auto builder = NewBuilder(fetch);
  // The time-out yields nothing and is not asked again within a minute; the cut answer parses to
  // nothing and is kept.
  const auto leaf = LeafNaming({server.URL("/slow"), server.URL("/big"), server.URL("/mid")});
  // In the second round the failure of /slow is still remembered and the other three answers are
  // cached, so each count below stays at 1.
  for (int round = 0; round < 2; ++round) {
    const auto chain = builder->Build(ctx, leaf);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0]->DER(), mid.cert->DER());
    EXPECT_EQ(chain[1]->DER(), root.cert->DER());
  }
  EXPECT_EQ(server.Hits("/slow"), 1);
  EXPECT_EQ(server.Hits("/big"), 1);
  EXPECT_EQ(server.Hits("/mid"), 1);
  EXPECT_EQ(server.Hits("/root"), 1);
}

}  // namespace
}  // namespace quillory::chain
