#pragma once

#include <openssl/x509.h>

#include <memory>

#include "base/bytes.h"
#include "base/error.h"
#include "x509/openssl.h"

namespace quillory::x509 {

class Certificate;
// Parsed certificates are shared read-only by signers, caches and responses.
using CertificatePtr = std::shared_ptr<const Certificate>;

// One parsed X.509 certificate. Immutable after parsing; keeps the exact DER it was parsed from.
class Certificate {
 public:
  // Parses one DER certificate; trailing bytes are refused.
  static base::Result<CertificatePtr> Parse(base::ByteView der);

  const base::Bytes& DER() const { return der_; }
  // OpenSSL's object, for read-only queries.
  const X509* Native() const { return x509_.get(); }

 private:
  Certificate(base::Bytes der, X509Ptr x509) : der_(std::move(der)), x509_(std::move(x509)) {}
  base::Bytes der_;
  X509Ptr x509_;
};

// SHA-256 of bytes.
base::Bytes SHA256(base::ByteView data);

}  // namespace quillory::x509
