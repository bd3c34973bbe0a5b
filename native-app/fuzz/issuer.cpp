// The chain builder's issuer check over pairs of certificates: it never accepts a pair unless
// OpenSSL itself finds the candidate's subject equal to the certificate's issuer and the
// certificate's signature made by the candidate's key.
#include <openssl/err.h>
#include <openssl/x509.h>

#include "chain/chain.h"
#include "fuzz/fuzz_support.h"
#include "x509/certificate.h"

namespace quillory::fuzz {
namespace {

bool OpenSSLAgrees(const x509::Certificate& candidate, const x509::Certificate& cert) {
  X509* parent = const_cast<X509*>(candidate.Native());
  X509* child = const_cast<X509*>(cert.Native());
  EVP_PKEY* key = X509_get0_pubkey(parent);
  const bool ok = X509_NAME_cmp(X509_get_subject_name(parent), X509_get_issuer_name(child)) == 0 &&
                  key != nullptr && X509_verify(child, key) == 1;
  ERR_clear_error();
  return ok;
}

// The input is concatenated DER; every ordered pair of its first certificates is checked, a
// certificate with itself included (the self-signed test).
void Run(base::ByteView data) {
  auto certs = x509::Certificate::ParseAll(data);
  ERR_clear_error();
  if (!certs) return;
  const std::size_t n = std::min<std::size_t>(certs->size(), 3);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const x509::Certificate& candidate = *(*certs)[i];
      const x509::Certificate& cert = *(*certs)[j];
      if (!chain::isIssuerOf(candidate, cert)) continue;
      Require(OpenSSLAgrees(candidate, cert), "an accepted issuer is one OpenSSL accepts");
    }
  }
}

}  // namespace
}  // namespace quillory::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillory::fuzz::Run({data, size});
  return 0;
}
