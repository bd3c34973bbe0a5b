/*
 * Checks the CERT answer from request to response: each test builds a host from a signer and a
 * chain builder, sends requests through the dispatcher with the `Cert` helper, and compares the
 * response or its JSON. The signer is the in-memory one or a double with a fixed listing; chains
 * come from a counting double, or from the real builder over a counted fetcher or a loopback
 * server. The counters show when the builder or the network was used, which the answer alone
 * cannot tell.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/base64.h"
#include "host.h"
#include "httpclient/test_server.h"
#include "signer/mock.h"
#include "x509/testing.h"

namespace quillory::host {
namespace {

using messaging::Response;
using x509::CertificatePtr;

// A signer double whose listing is fixed by the test.
class ListingSigner final : public signer::Signer {
 public:
  explicit ListingSigner(base::Result<std::vector<signer::Certificate>> list)
      : list(std::move(list)) {}
  base::Result<std::vector<signer::Certificate>> List(const base::Context&) override {
    // Returns a copy and keeps the member, so one host can be asked for its listing more than
    // once.
    return list;
  }
  base::Result<base::Bytes> Sign(const base::Context&, const std::string&, base::ByteView,
                                 signer::HashAlgorithm) override {
    // Listing needs no signature, so this override exists only to complete the interface.
    return base::Fail(signer::ErrCertificateNotFound());
  }

 private:
  base::Result<std::vector<signer::Certificate>> list;
};

// A chain builder that counts its calls and answers with a fixed chain.
class CountingChains final : public chainBuilder {
 public:
  std::vector<CertificatePtr> Build(const base::Context&, const CertificatePtr&) override {
    ++calls;
    return chain;
  }
  // The host shares this object with the test, which sets the chain and reads the count through
  // its own pointer.
  std::vector<CertificatePtr> chain;
  int calls = 0;
};

// Calls `handle` rather than `handleCert`, so the request must pass validation and find its route
// first. The nonce "c1" comes back in the JSON the tests expect.
Response Cert(const host& h) {
  return handle(h, {.Type = "CERT", .Nonce = "c1", .Origin = "https://example.org"});
}

std::string Encoded(const CertificatePtr& c) { return base::Base64Encode(c->DER()); }

TEST(HandleCert, TestSignerListsItsSelfSignedCertificateWithoutDownloads) {
  int downloads = 0;
  auto builder = chain::NewBuilder([&](const base::Context&, const std::string&) {
    ++downloads;
    return base::Result<base::Bytes>(base::Bytes{});
  });
  // The confirm function is left null because the CERT handler never asks the user anything.
  const host h{*signer::NewMemorySigner("Quillory Test Signer"), chainsOf(builder), nullptr};
  const Response r = Cert(h);
  ASSERT_EQ(r.Result, "ok");
  ASSERT_EQ(r.Certificates.size(), 1u);
  const auto& info = r.Certificates[0];
  EXPECT_EQ(info.ID, "memory-test-cert");
  EXPECT_EQ(info.Kind, "A1");
  EXPECT_EQ(info.KeyProvider, "");
  // A self-signed certificate names itself as issuer, so there is nothing above it to list and
  // nothing to fetch.
  EXPECT_TRUE(info.ChainDER.empty());
  const std::string name =
      "CN=Quillory Test Signer,O=Quillory (certificado de teste - NAO USAR EM PRODUCAO)";
  EXPECT_EQ(info.Subject, name);
  EXPECT_EQ(info.Issuer, name);
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  EXPECT_TRUE(std::regex_match(info.NotBefore, rfc3339)) << info.NotBefore;
  EXPECT_TRUE(std::regex_match(info.NotAfter, rfc3339)) << info.NotAfter;
  // Decoding and parsing again shows that the field holds a whole DER certificate in Base64, not
  // just some text.
  auto der = base::Base64Decode(info.CertificateDER);
  ASSERT_TRUE(der.has_value());
  EXPECT_TRUE(x509::Certificate::Parse(*der).has_value());
  EXPECT_EQ(downloads, 0);
  // Empty members are left out of the JSON, not written as empty values.
  const std::string json = messaging::EncodeResponse(r);
  EXPECT_EQ(json.find("key_provider"), std::string::npos) << json;
  EXPECT_EQ(json.find("chain_der"), std::string::npos) << json;
}

TEST(HandleCert, ListingFailuresAndEmptyListings) {
  auto chains = std::make_shared<CountingChains>();
  const host failing{std::make_shared<ListingSigner>(base::Fail(base::Error::New("X <y>"))), chains,
                     nullptr};
  EXPECT_EQ(
      messaging::EncodeResponse(Cert(failing)),
      R"({"nonce":"c1","api":"1.0","result":"no_certificate","error_message":"X \u003cy\u003e"})");
  const host empty{std::make_shared<ListingSigner>(std::vector<signer::Certificate>{}), chains,
                   nullptr};
  // A signer with no certificates is still a success: the result is "ok" and the JSON has no
  // certificate list at all.
  EXPECT_EQ(messaging::EncodeResponse(Cert(empty)), R"({"nonce":"c1","api":"1.0","result":"ok"})");
  // Neither host got as far as a certificate, so the builder they share was never called.
  EXPECT_EQ(chains->calls, 0);
}

TEST(HandleCert, ChainsFromTheSignerOrTheBuilder) {
  const auto root = x509::testing::Root("Root");
  const auto mid = x509::testing::Intermediate("Mid", root);
  auto leafKey = x509::testing::NewKey(x509::KeyType::ECDSA);
  auto tmpl = x509::testing::Leaf("Doe, Jane");
  tmpl.organization = {"Example Org"};
  tmpl.keyUsage = x509::DigitalSignature;
  const CertificatePtr leaf = x509::testing::Issue(tmpl, mid, leafKey.get());

  auto chains = std::make_shared<CountingChains>();
  chains->chain = {mid.cert, root.cert};
  // The supplied chain runs root first, the reverse of the builder's order. If the handler sorted
  // it or built its own, the first comparison below would fail.
  const std::vector<signer::Certificate> listed = {
      {"given", leaf, {root.cert, mid.cert}, "A3", "Smart Card Provider"},
      {"built", leaf, {}, "A1", ""},
  };
  const host h{std::make_shared<ListingSigner>(listed), chains, nullptr};
  const Response r = Cert(h);
  ASSERT_EQ(r.Certificates.size(), 2u);
  // The comma inside the common name is escaped with a backslash, since a bare one would separate
  // two parts of the name.
  const messaging::CertificateInfo given{"given",
                                         R"(CN=Doe\, Jane,O=Example Org)",
                                         "CN=Mid",
                                         "2025-01-01T00:00:00Z",
                                         "2026-01-31T23:59:59Z",
                                         "A3",
                                         "Smart Card Provider",
                                         Encoded(leaf),
                                         {Encoded(root.cert), Encoded(mid.cert)}};
  EXPECT_EQ(r.Certificates[0], given);
  EXPECT_EQ(r.Certificates[1].ID, "built");
  EXPECT_EQ(r.Certificates[1].ChainDER,
            (std::vector<std::string>{Encoded(mid.cert), Encoded(root.cert)}));
  EXPECT_EQ(chains->calls, 1);  // only for the certificate that came without a chain
}

TEST(HandleCert, SecondListingDownloadsNothing) {
  const auto root = x509::testing::Root("Root");
  // The issuer starts without a certificate because its download address has to be in the template
  // before it is signed; adding it afterwards would not change the issued certificate.
  auto mid = x509::testing::Issuer{x509::testing::Authority("Mid"),
                                   x509::testing::NewKey(x509::KeyType::ECDSA), nullptr};
  mid.tmpl.caIssuerURLs = {"http://x/root"};
  mid.cert = x509::testing::Issue(mid.tmpl, root, mid.key.get());
  auto leafKey = x509::testing::NewKey(x509::KeyType::ECDSA);
  auto tmpl = x509::testing::Leaf("Leaf");
  tmpl.caIssuerURLs = {"http://x/mid"};
  const CertificatePtr leaf = x509::testing::Issue(tmpl, mid, leafKey.get());

  std::map<std::string, int> downloads;
  // Counting by address also exposes an unexpected download, since any extra key makes the map
  // comparison at the end fail.
  auto builder = chain::NewBuilder([&](const base::Context&, const std::string& url) {
    ++downloads[url];
    return base::Result<base::Bytes>(url == "http://x/mid" ? mid.cert->DER() : root.cert->DER());
  });
  const host h{
      std::make_shared<ListingSigner>(std::vector<signer::Certificate>{{"a", leaf, {}, "A1", ""}}),
      chainsOf(builder), nullptr};
  // Both rounds use the same host and so the same builder. The second must give the same two
  // issuers while each address stays at one download.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Cert(h).Certificates.at(0).ChainDER,
              (std::vector<std::string>{Encoded(mid.cert), Encoded(root.cert)}));
  }
  EXPECT_EQ(downloads, (std::map<std::string, int>{{"http://x/mid", 1}, {"http://x/root", 1}}));
}

TEST(HandleCert, StalledIssuerServersCostOneBudgetForTheWholeListing) {
  using namespace std::chrono_literals;
  // Every address stalls beyond the 5-second download limit. A client that honours the limit
  // gives up at 5 s; one that does not (WinHTTP under Wine) waits the 7 s out.
  httpclient::testing::LoopbackServer server([](const std::string&) {
    return httpclient::testing::Reply{200, "", {}, 7s};
  });
  const auto root = x509::testing::Root("Root");
  const auto mid = x509::testing::Intermediate("Mid", root);
  auto leafKey = x509::testing::NewKey(x509::KeyType::ECDSA);
  std::vector<signer::Certificate> listed;
  for (const char* path : {"/stall-1", "/stall-2", "/stall-3"}) {
    auto tmpl = x509::testing::Leaf(path);
    // Each leaf has an address of its own, so an answer remembered for one cannot serve another
    // and the hits can be told apart.
    tmpl.caIssuerURLs = {server.URL(path)};
    listed.push_back({path, x509::testing::Issue(tmpl, mid, leafKey.get()), {}, "A1", ""});
  }
  // The real client, with its 5-second limit per download.
  const host h{std::make_shared<ListingSigner>(listed),
               chainsOf(chain::NewBuilder(chain::HTTPFetcher(chain::DefaultHTTPClient()))), nullptr,
               300ms};

  const auto started = std::chrono::steady_clock::now();
  const Response r = Cert(h);
  // Without the budget: three stalled downloads one after the other, 15 s at least.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 12s);
  // A chain that could not be completed does not fail the listing: all three certificates are
  // returned, each with an empty chain.
  ASSERT_EQ(r.Result, "ok");
  ASSERT_EQ(r.Certificates.size(), 3u);
  for (const auto& info : r.Certificates) EXPECT_TRUE(info.ChainDER.empty()) << info.ID;
  // The first address was asked; past the budget nothing more was.
  EXPECT_EQ(server.Hits("/stall-1"), 1);
  EXPECT_EQ(server.Hits("/stall-2"), 0);
  EXPECT_EQ(server.Hits("/stall-3"), 0);
}

}  // namespace
}  // namespace quillory::host
