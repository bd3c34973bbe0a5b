#include <benchmark/benchmark.h>

#include "host.h"
#include "x509/testing.h"

namespace quillory::host {
namespace {

// toCertificateInfo for a leaf whose three-level chain is already in the builder's cache.
void ToCertificateInfoCachedChain(benchmark::State& state) {
  const auto root = x509::testing::Root("Root", x509::KeyType::RSA);
  auto mid = x509::testing::Issuer{x509::testing::Authority("Mid"),
                                   x509::testing::NewKey(x509::KeyType::RSA), nullptr};
  mid.tmpl.caIssuerURLs = {"http://x/root"};
  mid.cert = x509::testing::Issue(mid.tmpl, root, mid.key.get());
  auto key = x509::testing::NewKey(x509::KeyType::RSA);
  auto tmpl = x509::testing::Leaf("Doe, Jane");
  tmpl.organization = {"Example Org"};
  tmpl.caIssuerURLs = {"http://x/mid"};
  const signer::Certificate cert{"id", x509::testing::Issue(tmpl, mid, key.get()), {}, "A1", ""};

  auto builder = chain::NewBuilder([&](const base::Context&, const std::string& url) {
    return base::Result<base::Bytes>(url == "http://x/mid" ? mid.cert->DER() : root.cert->DER());
  });
  const host h{nullptr, chainsOf(builder), nullptr};
  const auto ctx = base::Context::Background();
  toCertificateInfo(h, ctx, cert);  // fills the cache
  for (auto _ : state) {
    auto info = toCertificateInfo(h, ctx, cert);
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(ToCertificateInfoCachedChain);

}  // namespace
}  // namespace quillory::host
