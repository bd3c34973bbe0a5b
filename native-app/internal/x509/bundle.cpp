/*
 * Extracts certificates from bytes of unknown encoding by trying one format after another.
 * ParseBundle unwraps PEM if it finds any, then tries plain DER and finally PKCS#7. Failed
 * attempts clear OpenSSL's error queue, so they do not show up in a later error.
 */
#include "x509/bundle.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <optional>

#include "x509/openssl.h"

namespace quillory::x509 {
namespace {

using BioPtr = std::unique_ptr<BIO, x509::OpenSSLDeleter<BIO_free>>;
using PKCS7Ptr = std::unique_ptr<PKCS7, x509::OpenSSLDeleter<PKCS7_free>>;

// The bytes of the first PEM block, or nothing when the data holds none.
std::optional<base::Bytes> FirstPEMBlock(base::ByteView data) {
  BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* body = nullptr;
  long len = 0;
  std::optional<base::Bytes> out;
  if (bio && PEM_read_bio(bio.get(), &name, &header, &body, &len) == 1) {
    out.emplace(body, body + len);
  }
  // On failure these are still null, which OPENSSL_free accepts.
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(body);
  ERR_clear_error();
  return out;
}

std::optional<std::vector<CertificatePtr>> FromPKCS7(base::ByteView der) {
  const unsigned char* p = der.data();
  PKCS7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::vector<CertificatePtr> out;
  // Valid PKCS#7 of another type yields an empty list, not a parse failure.
  if (!PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) return out;
  STACK_OF(X509)* certs = p7->d.sign->cert;
  // A missing certificate set counts as -1, so the loop is skipped.
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    unsigned char* encoded = nullptr;
    // Encoded again so that Parse builds an object owning its own DER.
    const int n = i2d_X509(sk_X509_value(certs, i), &encoded);
    if (n <= 0) return std::nullopt;
    auto cert = Certificate::Parse(base::ByteView(encoded, static_cast<std::size_t>(n)));
    OPENSSL_free(encoded);
    if (!cert) return std::nullopt;
    out.push_back(std::move(*cert));
  }
  return out;
}

}  // namespace

std::vector<CertificatePtr> ParseBundle(base::ByteView data) {
  const std::optional<base::Bytes> pem = FirstPEMBlock(data);
  // Views into pem, which must therefore outlive the parsing below.
  const base::ByteView bytes = pem ? base::ByteView(*pem) : data;
  if (auto certs = Certificate::ParseAll(bytes)) return std::move(*certs);
  ERR_clear_error();
  if (auto certs = FromPKCS7(bytes)) return std::move(*certs);
  return {};
}

}  // namespace quillory::x509
