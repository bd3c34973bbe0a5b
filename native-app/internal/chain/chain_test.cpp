/*
 * Tests chain building without a network: certificates are issued on the spot, and an in-memory
 * web serves them and counts the requests per address. A fixture supplies a root, an intermediate
 * and a leaf whose addresses lead from one to the next. Tests put pages into the web, build, then
 * compare subject names and often the request counts, which tell a cached or pooled certificate
 * from a downloaded one. The fixture's builder keeps its cache between builds within a test, so
 * the order of builds and cases matters.
 */
#include "chain/chain.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include "x509/bundle.h"
#include "x509/testing.h"

namespace quillory::chain {
namespace {

using x509::CertificatePtr;
using x509::KeyType;
using x509::testing::Issuer;

// Issuer downloads served from memory, counted per address.
struct FakeWeb {
  // Values are results, not plain bytes, so a test can also serve a failure with its own text. An
  // address with no entry fails with status 404.
  std::map<std::string, base::Result<base::Bytes>> pages;
  std::map<std::string, int> hits;
  // The returned function holds a pointer to this object, which must stay in place for as long as
  // a builder uses it.
  Fetcher Fetch() {
    return [this](const base::Context&, const std::string& url) -> base::Result<base::Bytes> {
      ++hits[url];
      if (auto it = pages.find(url); it != pages.end()) return it->second;
      return base::Fail(base::Error::New("chain: GET " + url + ": status 404"));
    };
  }
};

// DER values state their own length, so they can be joined without separators and still be told
// apart.
base::Bytes Concat(std::initializer_list<CertificatePtr> certs) {
  base::Bytes out;
  for (const auto& c : certs) out.insert(out.end(), c->DER().begin(), c->DER().end());
  return out;
}

base::Bytes PEM(std::initializer_list<CertificatePtr> certs, const char* label = "CERTIFICATE") {
  std::string out = "leading text\n";
  for (const auto& c : certs) {
    unsigned char* b64 = nullptr;
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio(bio, label, "", c->DER().data(), static_cast<long>(c->DER().size()));
    // The pointer leads into the BIO's own buffer, so the text has to be copied out before
    // BIO_free.
    const long n = BIO_get_mem_data(bio, &b64);
    out.append(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n));
    BIO_free(bio);
  }
  return base::Bytes(out.begin(), out.end());
}

// A certificates-only SignedData; `indefinite` writes BER with indefinite lengths.
base::Bytes PKCS7Bundle(std::initializer_list<CertificatePtr> certs, bool indefinite = false) {
  PKCS7* p7 = PKCS7_new();
  PKCS7_set_type(p7, NID_pkcs7_signed);
  PKCS7_content_new(p7, NID_pkcs7_data);
  // PKCS7_add_certificate takes its own reference, so PKCS7_free below leaves the caller's
  // certificate alive. The cast is needed because the parameter is not const.
  for (const auto& c : certs) PKCS7_add_certificate(p7, const_cast<X509*>(c->Native()));
  // A null pointer makes the encoder allocate the buffer itself; it is released with OPENSSL_free
  // once copied.
  unsigned char* der = nullptr;
  const int n = indefinite ? i2d_PKCS7_NDEF(p7, &der) : i2d_PKCS7(p7, &der);
  // The encoder returns a negative number on failure; clamping it to 0 gives empty bytes instead
  // of a reversed range.
  base::Bytes out(der, der + std::max(n, 0));
  OPENSSL_free(der);
  PKCS7_free(p7);
  return out;
}

std::vector<std::string> Names(const std::vector<CertificatePtr>& chain) {
  std::vector<std::string> out;
  for (const auto& c : chain) out.push_back(c->Subject().String());
  return out;
}

// An authority issued by `parent` whose caIssuers address is `url`.
Issuer Authority(const std::string& name, const Issuer& parent, const std::string& url,
                 KeyType type = KeyType::ECDSA) {
  // The certificate starts out null because issuing it needs the template and key that this object
  // already holds.
  Issuer a{x509::testing::Authority(name), x509::testing::NewKey(type), nullptr};
  if (!url.empty()) a.tmpl.caIssuerURLs = {url};
  a.cert = x509::testing::Issue(a.tmpl, parent, a.key.get());
  return a;
}

class ChainTest : public ::testing::Test {
 protected:
  // root <- mid <- leaf; the leaf names "http://x/mid", mid names "http://x/root".
  void SetUp() override {
    root = x509::testing::Root("Root");
    mid = Authority("Mid", root, "http://x/root");
    leaf = LeafOf(mid, {"http://x/mid"});
  }
  // Leaves share one key and template, so they differ only in issuer, addresses and signature
  // hash.
  CertificatePtr LeafOf(const Issuer& parent, std::vector<std::string> urls,
                        std::string hash = "") {
    auto t = x509::testing::Leaf("Leaf");
    t.caIssuerURLs = std::move(urls);
    t.signatureHash = std::move(hash);
    return x509::testing::Issue(t, parent, leafKey.get());
  }
  // Uses a context without a deadline, so time never ends these builds.
  std::vector<std::string> Build(const CertificatePtr& leaf) {
    return Names(builder->Build(base::Context::Background(), leaf));
  }

  Issuer root, mid;
  x509::EvpPkeyPtr leafKey = x509::testing::NewKey(KeyType::ECDSA);
  CertificatePtr leaf;
  FakeWeb web;
  // Must stay below `web`: members are initialised in order and destroyed in reverse, so the web
  // exists before the builder and outlives it.
  std::shared_ptr<Builder> builder = NewBuilder(web.Fetch());
};

using Chain = std::vector<std::string>;

// Two ways to end without a request: the root is self-signed, so the loop is never entered, and
// the second leaf names no address.
TEST_F(ChainTest, NothingToFetch) {
  EXPECT_EQ(Build(root.cert), Chain{});
  EXPECT_EQ(Build(LeafOf(mid, {})), Chain{});
  EXPECT_TRUE(web.hits.empty());
}

TEST_F(ChainTest, FollowsAddressesAndCachesThem) {
  web.pages.emplace("http://x/mid", mid.cert->DER());
  web.pages.emplace("http://x/root", root.cert->DER());
  EXPECT_EQ(Build(leaf), (Chain{"CN=Mid", "CN=Root"}));
  // The second build is answered from the cache, which is why the counts below stay at 1.
  EXPECT_EQ(Build(leaf), (Chain{"CN=Mid", "CN=Root"}));
  EXPECT_EQ(web.hits, (std::map<std::string, int>{{"http://x/mid", 1}, {"http://x/root", 1}}));
}

TEST_F(ChainTest, ReadsEveryDownloadFormat) {
  const struct {
    const char* what;
    base::Bytes page;
    Chain want;
  } cases[] = {
      {"PKCS#7 DER, root taken from the pool",
       PKCS7Bundle({mid.cert, root.cert}),
       {"CN=Mid", "CN=Root"}},
      {"PKCS#7 BER", PKCS7Bundle({root.cert, mid.cert}, true), {"CN=Mid", "CN=Root"}},
      {"concatenated DER", Concat({root.cert, mid.cert}), {"CN=Mid", "CN=Root"}},
      {"PEM, any label", PEM({mid.cert}, "X509 CERTIFICATE"), {"CN=Mid"}},
      {"PEM, first block only", PEM({mid.cert, root.cert}), {"CN=Mid"}},
      {"PEM, issuer in the second block", PEM({root.cert, mid.cert}), {}},
      {"PEM holding PKCS#7", PEM({}, "PKCS7"), {}},
      {"garbage", base::Bytes{'<', 'h', 't', 'm', 'l', '>'}, {}},
  };
  for (const auto& c : cases) {
    // A fresh web and builder for each case; with a shared one, the first case's cached page would
    // answer for the rest.
    FakeWeb web;
    web.pages.emplace("http://x/mid", c.page);
    auto builder = NewBuilder(web.Fetch());
    EXPECT_EQ(Names(builder->Build(base::Context::Background(), leaf)), c.want) << c.what;
    EXPECT_EQ(web.hits["http://x/mid"], 1) << c.what;
    // The root comes from the pool when the download held it, else from Mid's own address.
    EXPECT_EQ(web.hits["http://x/root"], c.want.size() == 1 ? 1 : 0) << c.what;
  }
  const base::Bytes ber = PKCS7Bundle({mid.cert, root.cert}, true);
  // The second byte is the outer length, and 0x80 marks it as indefinite. Without this check the
  // BER cases could pass on ordinary DER.
  ASSERT_EQ(ber[1], 0x80) << "not an indefinite length";
  EXPECT_EQ(Names(x509::ParseBundle(ber)), (Chain{"CN=Mid", "CN=Root"}));
  EXPECT_TRUE(x509::ParseBundle({}).empty());
}

TEST_F(ChainTest, FailuresAreRememberedForAMinuteUnusableAnswersForGood) {
  auto now = std::chrono::steady_clock::time_point{};
  // The clock reads `now` by reference, so advancing the variable moves the builder's time without
  // waiting.
  auto builder = NewBuilder(web.Fetch(), [&now] { return now; });
  const auto leaf = LeafOf(mid, {"http://x/down", "http://x/junk", "http://x/mid"});
  web.pages.emplace("http://x/down", base::Fail(base::Error::New("time limit exceeded")));
  web.pages.emplace("http://x/junk", base::Bytes(100, 'j'));
  web.pages.emplace("http://x/mid", mid.cert->DER());
  web.pages.emplace("http://x/root", root.cert->DER());
  const auto build = [&] { return Names(builder->Build(base::Context::Background(), leaf)); };
  EXPECT_EQ(build(), (Chain{"CN=Mid", "CN=Root"}));
  now += failureMemory - std::chrono::seconds(1);
  EXPECT_EQ(build(), (Chain{"CN=Mid", "CN=Root"}));
  EXPECT_EQ(web.hits["http://x/down"], 1);
  // Now exactly 60 seconds have passed, which is no longer less than the limit: the address is
  // asked a second time. The unreadable page has no expiry and keeps its count of 1.
  now += std::chrono::seconds(1);
  EXPECT_EQ(build(), (Chain{"CN=Mid", "CN=Root"}));
  EXPECT_EQ(web.hits["http://x/down"], 2);
  EXPECT_EQ(web.hits["http://x/junk"], 1);
  EXPECT_EQ(web.hits["http://x/mid"], 1);
  EXPECT_EQ(web.hits["http://x/root"], 1);
}

TEST_F(ChainTest, OnlyTheFirstThreeAddressesOfACertificate) {
  const auto leaf = LeafOf(mid, {"http://x/1", "http://x/2", "http://x/3", "http://x/mid"});
  web.pages.emplace("http://x/mid", mid.cert->DER());
  // Mid is served, but only at the fourth address, which is never reached.
  EXPECT_EQ(Build(leaf), Chain{});
  EXPECT_EQ(web.hits,
            (std::map<std::string, int>{{"http://x/1", 1}, {"http://x/2", 1}, {"http://x/3", 1}}));
  // Each level has its own three: Mid's address is still asked.
  web.pages.emplace("http://x/root", root.cert->DER());
  EXPECT_EQ(Build(LeafOf(mid, {"http://x/1", "http://x/2", "http://x/mid"})),
            (Chain{"CN=Mid", "CN=Root"}));
}

TEST_F(ChainTest, PastItsDeadlineABuildUsesOnlyWhatIsCached) {
  web.pages.emplace("http://x/mid", mid.cert->DER());
  web.pages.emplace("http://x/root", root.cert->DER());
  // A deadline one second in the past makes the context count as cancelled from the start.
  const base::Context expired = base::Context::Background().WithDeadline(
      std::chrono::steady_clock::now() - std::chrono::seconds(1));
  // The cache is consulted before the deadline. Here it is empty, so the build gives up without a
  // request and without storing a failure.
  EXPECT_EQ(Names(builder->Build(expired, leaf)), Chain{});
  EXPECT_TRUE(web.hits.empty());
  // Nothing was remembered as failed: with time, the addresses are asked at once.
  EXPECT_EQ(Build(leaf), (Chain{"CN=Mid", "CN=Root"}));
  // Both addresses are cached by now, so even an expired context yields the full chain.
  EXPECT_EQ(Names(builder->Build(expired, leaf)), (Chain{"CN=Mid", "CN=Root"}));
  EXPECT_EQ(web.hits, (std::map<std::string, int>{{"http://x/mid", 1}, {"http://x/root", 1}}));
}

TEST_F(ChainTest, StopSaysWhyTheChainEnded) {
  web.pages.emplace("http://x/junk", base::Bytes(10, 'j'));
  web.pages.emplace("http://x/other", root.cert->DER());
  web.pages.emplace("http://x/mid", mid.cert->DER());
  web.pages.emplace("http://x/root", root.cert->DER());
  const base::Context expired = base::Context::Background().WithDeadline(
      std::chrono::steady_clock::now() - std::chrono::seconds(1));
  const struct {
    std::vector<std::string> urls;
    base::Context ctx;
    Stop::Why why;
    std::string error;
  } cases[] = {
      {{"http://x/mid"}, base::Context::Background(), Stop::Why::None, ""},
      {{}, base::Context::Background(), Stop::Why::NoAddress, ""},
      {{"http://x/gone"},
       base::Context::Background(),
       Stop::Why::DownloadFailed,
       "chain: GET http://x/gone: status 404"},
      {{"http://x/gone"}, base::Context::Background(), Stop::Why::FailedRecently, ""},
      {{"http://x/junk"}, base::Context::Background(), Stop::Why::Unreadable, ""},
      {{"http://x/other"}, base::Context::Background(), Stop::Why::NotAmongThem, ""},
      {{"http://x/new"}, expired, Stop::Why::OutOfTime, ""},
  };
  for (const auto& c : cases) {
    Stop stop;
    builder->Build(c.ctx, LeafOf(mid, c.urls), &stop);
    EXPECT_EQ(stop.why, c.why) << (c.urls.empty() ? "none" : c.urls[0]);
    EXPECT_EQ(stop.error, c.error);
    // The address is reported only for a chain that stopped at one: it stays empty when the root
    // was reached or when the leaf names none.
    EXPECT_EQ(stop.url, c.urls.empty() || c.why == Stop::Why::None ? "" : c.urls[0]);
  }
}

// The first address gives the root, which did not issue the leaf but stays in the pool. The second
// gives Mid, whose issuer is then found in the pool, so Mid's own address is not asked.
TEST_F(ChainTest, LaterAddressServesTheIssuerEarlierOneTheRoot) {
  const auto leaf = LeafOf(mid, {"http://x/first", "http://x/second"});
  web.pages.emplace("http://x/first", root.cert->DER());
  web.pages.emplace("http://x/second", mid.cert->DER());
  EXPECT_EQ(Build(leaf), (Chain{"CN=Mid", "CN=Root"}));
  EXPECT_EQ(web.hits["http://x/root"], 0);
}

TEST_F(ChainTest, CandidatesThatDidNotSignAreSkipped) {
  // Mid's name with another key.
  const Issuer impostor = Authority("Mid", root, "");
  // Mid's key under Mid's name written as PrintableString; the leaf names it as UTF8String.
  Issuer printable{x509::testing::Authority(""), nullptr, nullptr};
  // Shows as the same name, but the string type is part of the encoded bytes. The byte comparison
  // of subject and issuer therefore fails although the key is the right one.
  printable.tmpl.nameDER = x509::testing::NameDER({{"CN", "Mid", V_ASN1_PRINTABLESTRING}});
  printable.cert = x509::testing::Issue(printable.tmpl, root, mid.key.get());
  // The genuine certificate comes last, so both others have to be rejected before it is found.
  web.pages.emplace("http://x/mid", Concat({impostor.cert, printable.cert, mid.cert}));
  web.pages.emplace("http://x/root", root.cert->DER());

  const auto chain = builder->Build(base::Context::Background(), leaf);
  ASSERT_EQ(chain.size(), 2u);
  // Compares the encoded certificate because all three candidates carry the name Mid and the
  // subject text could not tell them apart.
  EXPECT_EQ(chain[0]->DER(), mid.cert->DER());
}

// The issuer is downloaded and its name matches, but the check of the leaf's SHA-1 signature
// fails, so the chain stays empty.
TEST_F(ChainTest, WeakSignatureIsNotAccepted) {
  web.pages.emplace("http://x/mid", mid.cert->DER());
  EXPECT_EQ(Build(LeafOf(mid, {"http://x/mid"}, "SHA1")), Chain{});
}

// Subject, issuer and key all agree, yet a certificate that is not an authority is refused as a
// parent, even its own. The walk is therefore entered, asks the address once and finds no issuer.
TEST_F(ChainTest, SelfIssuedEndEntityIsNotSelfSigned) {
  Issuer self{x509::testing::Leaf("Self"), x509::testing::NewKey(KeyType::ECDSA), nullptr};
  self.tmpl.basicConstraintsCA = false;
  self.tmpl.caIssuerURLs = {"http://x/self"};
  self.cert = x509::testing::Issue(self.tmpl, self, self.key.get());
  web.pages.emplace("http://x/self", self.cert->DER());
  EXPECT_TRUE(isSelfSigned(*root.cert));
  EXPECT_FALSE(isSelfSigned(*self.cert));
  EXPECT_EQ(Build(self.cert), Chain{});
  EXPECT_EQ(web.hits["http://x/self"], 1);
}

// A and B issue each other, so no self-signed certificate ever ends the walk; it stops once six
// are collected. After one download of each, the issuers come from the pool, hence one request per
// address.
TEST_F(ChainTest, MutualIssuersFillTheChainToSix) {
  Issuer a{x509::testing::Authority("A"), x509::testing::NewKey(KeyType::ECDSA), nullptr};
  Issuer b{x509::testing::Authority("B"), x509::testing::NewKey(KeyType::ECDSA), nullptr};
  a.tmpl.caIssuerURLs = {"http://x/b"};
  b.tmpl.caIssuerURLs = {"http://x/a"};
  a.cert = x509::testing::Issue(a.tmpl, b, a.key.get());
  b.cert = x509::testing::Issue(b.tmpl, a, b.key.get());
  web.pages.emplace("http://x/a", a.cert->DER());
  web.pages.emplace("http://x/b", b.cert->DER());
  EXPECT_EQ(Build(LeafOf(a, {"http://x/a"})),
            (Chain{"CN=A", "CN=B", "CN=A", "CN=B", "CN=A", "CN=B"}));
  EXPECT_EQ(web.hits, (std::map<std::string, int>{{"http://x/a", 1}, {"http://x/b", 1}}));
}

TEST_F(ChainTest, KeepsTheNearestSixOfEightAuthorities) {
  std::vector<Issuer> cas;
  cas.push_back(x509::testing::Root("CA0", KeyType::Ed25519));
  for (int i = 1; i < 8; ++i) {
    const std::string parentURL = "http://x/ca" + std::to_string(i - 1);
    // The new authority is complete before push_back can move the elements, so the reference to
    // the last one stays valid while it is being used.
    cas.push_back(Authority("CA" + std::to_string(i), cas.back(), parentURL));
  }
  // All eight are served, so only the length limit can end the chain: from CA7 down to CA2 makes
  // six, leaving out CA1 and the root CA0.
  for (int i = 0; i < 8; ++i) {
    web.pages.emplace("http://x/ca" + std::to_string(i), cas[i].cert->DER());
  }
  EXPECT_EQ(Build(LeafOf(cas[7], {"http://x/ca7"})),
            (Chain{"CN=CA7", "CN=CA6", "CN=CA5", "CN=CA4", "CN=CA3", "CN=CA2"}));
}

}  // namespace
}  // namespace quillory::chain
