#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/error.h"
#include "x509/certificate.h"

namespace quillory::signer {

// The hash function that produced a digest handed to Sign.
enum class HashAlgorithm { SHA256, SHA384, SHA512 };

// One certificate a back-end can sign with.
struct Certificate {
  std::string ID;                           // sent back by the extension as "cert_id"
  x509::CertificatePtr Leaf;                // shared, never modified
  std::vector<x509::CertificatePtr> Chain;  // issuers above Leaf, nearest first; may be empty
  std::string Kind;                         // "A1" or "A3"
  std::string KeyProvider;                  // may be empty
};

class Signer {
 public:
  virtual ~Signer() = default;
  // Every certificate the back-end can sign with, in its own order.
  virtual base::Result<std::vector<Certificate>> List(const base::Context& ctx) = 0;
  // Signs `digest` as it stands (never hashed again). ECDSA: DER SEQUENCE of r and s; RSA:
  // PKCS #1 v1.5, big-endian, as long as the modulus.
  virtual base::Result<base::Bytes> Sign(const base::Context& ctx, const std::string& certID,
                                         base::ByteView digest, HashAlgorithm hash) = 0;
};

// "signer: certificate not found"
const base::Error& ErrCertificateNotFound();
// "signer: user cancelled the operation"
const base::Error& ErrUserCancelled();

// SHA-256 of the certificate's complete DER, 64 lower-case hexadecimal digits.
std::string FingerprintID(const x509::Certificate& cert);

}  // namespace quillory::signer
