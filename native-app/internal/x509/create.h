#pragma once

#include <openssl/evp.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace quillory::x509 {

// Key-usage bits as X.509 numbers them (bit 0 is digitalSignature).
enum KeyUsageBit : unsigned {
  kDigitalSignature = 1u << 0,
  kContentCommitment = 1u << 1,
  kKeyEncipherment = 1u << 2,
  kKeyCertSign = 1u << 5,
  kCRLSign = 1u << 6,
};

// What a new certificate carries; everything not set here is left out.
struct CertificateTemplate {
  base::Bytes serial;  // big-endian, non-negative
  std::string common_name;
  std::vector<std::string> organization;
  std::chrono::sys_seconds not_before;
  std::chrono::sys_seconds not_after;
  unsigned key_usage = 0;                    // KeyUsageBit flags; 0 leaves the extension out
  std::vector<std::string> ext_key_usage;    // object identifiers in dotted form
  std::optional<bool> basic_constraints_ca;  // present when set; the value is the CA flag
  std::vector<std::string> ca_issuer_urls;   // Authority Information Access caIssuers
};

// Creates the certificate described by `subject`, issued under `issuer`'s name and signed by
// `signer_key` (ECDSA keys with SHA-256, RSA keys with SHA-256 PKCS #1 v1.5) and carrying
// `public_key`. Self-signed when `issuer` is `subject` and the keys belong together.
base::Result<base::Bytes> CreateCertificate(const CertificateTemplate& subject,
                                            const CertificateTemplate& issuer, EVP_PKEY* public_key,
                                            EVP_PKEY* signer_key);

// The same time of day on the same month and day of the following year; 29 February moves on
// to 1 March when the following year has no such day.
std::chrono::sys_seconds AddOneCalendarYear(std::chrono::sys_seconds t);

}  // namespace quillory::x509
