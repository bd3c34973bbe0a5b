#pragma once

#include <openssl/evp.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "x509/certificate.h"

namespace quillory::x509 {

// What a new certificate carries; everything not set here is left out.
struct CertificateTemplate {
  base::Bytes serial;  // big-endian, non-negative
  std::string commonName;
  std::vector<std::string> organization;
  std::chrono::sys_seconds notBefore;
  std::chrono::sys_seconds notAfter;
  unsigned keyUsage = 0;                   // KeyUsageBit flags; 0 leaves the extension out
  std::vector<std::string> extKeyUsage;    // object identifiers in dotted form
  std::optional<bool> basicConstraintsCA;  // present when set; the value is the CA flag
  std::vector<std::string> caIssuerURLs;   // Authority Information Access caIssuers
  base::Bytes nameDER;        // when set, the name's DER used as is instead of the fields above
  std::string signatureHash;  // OpenSSL digest name for signing this certificate; "": SHA-256
  int version = 3;            // 1 leaves every extension out
};

// Creates the certificate described by `subject`, issued under `issuer`'s name and signed by
// `signerKey` (ECDSA and RSA keys with SHA-256 unless the subject names another hash, RSA keys
// with PKCS #1 v1.5, RSA-PSS keys with PSS, Ed25519 keys with Ed25519) and carrying
// `publicKey`. Self-signed when `issuer` is `subject` and the keys belong together.
base::Result<base::Bytes> CreateCertificate(const CertificateTemplate& subject,
                                            const CertificateTemplate& issuer, EVP_PKEY* publicKey,
                                            EVP_PKEY* signerKey);

// The same time of day on the same month and day of the following year; 29 February moves on
// to 1 March when the following year has no such day.
std::chrono::sys_seconds AddOneCalendarYear(std::chrono::sys_seconds t);

}  // namespace quillory::x509
