#pragma once

#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "x509/name.h"
#include "x509/openssl.h"

namespace quillory::x509 {

class Certificate;
// Parsed certificates are shared read-only by signers, caches and responses.
using CertificatePtr = std::shared_ptr<const Certificate>;

// Key-usage bits as X.509 numbers them (bit 0 is digitalSignature).
enum KeyUsageBit : unsigned {
  DigitalSignature = 1u << 0,
  ContentCommitment = 1u << 1,
  KeyEncipherment = 1u << 2,
  DataEncipherment = 1u << 3,
  KeyAgreement = 1u << 4,
  KeyCertSign = 1u << 5,
  CRLSign = 1u << 6,
  EncipherOnly = 1u << 7,
  DecipherOnly = 1u << 8,
};

// The algorithm of a certificate's public key.
enum class KeyType { Other, RSA, RSAPSS, ECDSA, Ed25519 };

// Whether an extension is in a certificate and, when it is, whether it could be read (one that
// does not decode, or appears twice, cannot be read).
enum class Presence { Absent, Readable, Unreadable };

struct BasicConstraints {
  bool ca = false;
  int maxPathLen = -1;  // -1 when absent
};

// One parsed X.509 certificate. Immutable after parsing (every field is read at parse time, so
// sharing between threads needs no lock); keeps the exact DER it was parsed from.
class Certificate {
 public:
  // Parses one DER certificate; trailing bytes are refused.
  static base::Result<CertificatePtr> Parse(base::ByteView der);
  // Parses one or more concatenated DER certificates; no bytes give an empty list.
  static base::Result<std::vector<CertificatePtr>> ParseAll(base::ByteView der);

  const base::Bytes& DER() const { return der; }
  // OpenSSL's object, for read-only queries.
  const X509* Native() const { return x509.get(); }

  int Version() const { return version; }  // 1, 2 or 3
  const Name& Subject() const { return subject; }
  const Name& Issuer() const { return issuer; }
  // The subject's first common name as UTF-8; empty when there is none.
  const std::string& SubjectCommonName() const { return subjectCommonName; }
  // The issuer's first common name as UTF-8; empty when there is none.
  const std::string& IssuerCommonName() const { return issuerCommonName; }
  std::chrono::sys_seconds NotBefore() const { return notBefore; }
  std::chrono::sys_seconds NotAfter() const { return notAfter; }
  // KeyUsageBit flags, or nothing when the extension is absent.
  std::optional<unsigned> KeyUsage() const { return keyUsage; }
  // Extended key usages as dotted object identifiers, in certificate order.
  const std::vector<std::string>& ExtKeyUsage() const { return extKeyUsage; }
  Presence ExtKeyUsagePresence() const { return extKeyUsagePresence; }
  const std::optional<BasicConstraints>& Constraints() const { return basicConstraints; }
  Presence ConstraintsPresence() const { return basicConstraintsPresence; }
  // The caIssuers URIs of the Authority Information Access extension, in certificate order.
  const std::vector<std::string>& CAIssuerURLs() const { return caIssuerURLs; }
  KeyType PublicKeyType() const { return keyType; }
  // OpenSSL's name of the public key's type ("RSA", "EC", ...): nothing when the key cannot be
  // decoded, empty when OpenSSL has no name for it.
  const std::optional<std::string>& PublicKeyName() const { return keyName; }

  // Whether `parent` signed this certificate and may sign certificates at all: a version-3
  // parent needs basic constraints with the CA flag, key usage (when present) must allow
  // certificate signing, the parent's key must be RSA, RSA-PSS, ECDSA or Ed25519, and this
  // certificate's signature must use SHA-256, SHA-384, SHA-512 or Ed25519 and verify.
  base::Status CheckSignatureFrom(const Certificate& parent) const;

 private:
  Certificate(base::Bytes der, X509Ptr x509) : der(std::move(der)), x509(std::move(x509)) {}
  static base::Result<CertificatePtr> Adopt(base::ByteView der, X509Ptr x509);
  base::Status Load();

  base::Bytes der;
  X509Ptr x509;
  int version = 1;
  bool invalidExtensions = false;
  Name subject, issuer;
  std::string subjectCommonName;
  std::string issuerCommonName;
  std::chrono::sys_seconds notBefore{}, notAfter{};
  std::optional<unsigned> keyUsage;
  std::vector<std::string> extKeyUsage;
  Presence extKeyUsagePresence = Presence::Absent;
  std::optional<BasicConstraints> basicConstraints;
  Presence basicConstraintsPresence = Presence::Absent;
  std::vector<std::string> caIssuerURLs;
  KeyType keyType = KeyType::Other;
  std::optional<std::string> keyName;
  int signatureDigest = 0;  // OpenSSL NID of the signature's hash, 0 for none (Ed25519)
  int signatureKey = 0;     // OpenSSL NID of the signature's key algorithm
};

// RFC 3339 with whole seconds in UTC: 2026-01-31T23:59:59Z.
std::string FormatRFC3339(std::chrono::sys_seconds t);

// SHA-256 of bytes.
base::Bytes SHA256(base::ByteView data);
// SHA-1 of bytes: only for Windows' certificate thumbprints, never for a signature.
base::Bytes SHA1(base::ByteView data);

}  // namespace quillory::x509
