#include "x509/certificate.h"

#include <openssl/sha.h>

namespace quillory::x509 {

base::Result<CertificatePtr> Certificate::Parse(base::ByteView der) {
  const unsigned char* p = der.data();
  X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x509) return base::Fail(OpenSSLError("x509: malformed certificate"));
  if (p != der.data() + der.size()) {
    return base::Fail(base::Error::New("x509: trailing data after certificate"));
  }
  return CertificatePtr(new Certificate(base::Bytes(der.begin(), der.end()), std::move(x509)));
}

base::Bytes SHA256(base::ByteView data) {
  base::Bytes digest(SHA256_DIGEST_LENGTH);
  ::SHA256(data.data(), data.size(), digest.data());
  return digest;
}

}  // namespace quillory::x509
