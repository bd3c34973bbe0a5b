#include <benchmark/benchmark.h>
#include <openssl/pkcs7.h>

#include "x509/bundle.h"
#include "x509/testing.h"

namespace quillory::chain {
namespace {

// ParseBundle on a PKCS#7 bundle of an intermediate and its root.
void ParsePKCS7Bundle(benchmark::State& state) {
  const auto root = x509::testing::Root("Root", x509::KeyType::RSA);
  const auto mid = x509::testing::Intermediate("Mid", root, x509::KeyType::RSA);
  PKCS7* p7 = PKCS7_new();
  PKCS7_set_type(p7, NID_pkcs7_signed);
  PKCS7_content_new(p7, NID_pkcs7_data);
  PKCS7_add_certificate(p7, const_cast<X509*>(mid.cert->Native()));
  PKCS7_add_certificate(p7, const_cast<X509*>(root.cert->Native()));
  unsigned char* der = nullptr;
  const int n = i2d_PKCS7(p7, &der);
  const base::Bytes bundle(der, der + n);
  OPENSSL_free(der);
  PKCS7_free(p7);
  for (auto _ : state) {
    auto certs = x509::ParseBundle(bundle);
    benchmark::DoNotOptimize(certs);
  }
}
BENCHMARK(ParsePKCS7Bundle);

}  // namespace
}  // namespace quillory::chain
