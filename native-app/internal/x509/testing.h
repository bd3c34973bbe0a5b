#pragma once

// Certificates made inside tests: keys of every supported type and small authorities.

#include <string>

#include "x509/certificate.h"
#include "x509/create.h"

namespace quillory::x509::testing {

// A fresh key: P-256 for ECDSA, 2048 bits for RSA and RSA-PSS.
EvpPkeyPtr NewKey(KeyType type);

// A leaf template: a fresh serial, the common name, a validity of 2025-01-01 to 2026-01-31.
CertificateTemplate Leaf(std::string commonName);
// An authority template: as Leaf, with the CA flag and key usage certSign and cRLSign.
CertificateTemplate Authority(std::string commonName);

// A name built from (type, value, ASN.1 string tag) triples, one attribute per RDN, as DER.
struct Attribute {
  std::string type;  // short name or dotted object identifier
  std::string value;
  int tag = 0x0c;  // UTF8String unless given
};
base::Bytes NameDER(const std::vector<Attribute>& attributes);

// A key and its certificate, able to issue others.
struct Issuer {
  CertificateTemplate tmpl;
  EvpPkeyPtr key;
  CertificatePtr cert;
};

// A self-signed authority.
Issuer Root(std::string commonName, KeyType type = KeyType::ECDSA);
// An authority issued by `parent`.
Issuer Intermediate(std::string commonName, const Issuer& parent, KeyType type = KeyType::ECDSA);
// `subject` issued by `parent` over `key`; fails the running test on error.
CertificatePtr Issue(const CertificateTemplate& subject, const Issuer& parent, EVP_PKEY* key);

}  // namespace quillory::x509::testing
