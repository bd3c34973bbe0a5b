#include "signer/key_provider.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

#include "base/unicode.h"
#include "x509/openssl.h"

namespace quillory::signer {

const std::array<std::string_view, 12> softwareKeyProviders = {
    "microsoft software key storage provider",
    "microsoft platform crypto provider",
    "microsoft passport key storage provider",
    "microsoft enhanced rsa and aes cryptographic provider",
    "microsoft enhanced cryptographic provider v1.0",
    "microsoft base cryptographic provider v1.0",
    "microsoft strong cryptographic provider",
    "microsoft rsa schannel cryptographic provider",
    "microsoft enhanced dss and diffie-hellman cryptographic provider",
    "microsoft base dss and diffie-hellman cryptographic provider",
    "microsoft base dss cryptographic provider",
    "microsoft dh schannel cryptographic provider",
};

const std::array<std::string_view, 3> documentSigningEKUs = {
    "1.3.6.1.5.5.7.3.36",       // id-kp-documentSigning (RFC 9336)
    "1.3.6.1.4.1.311.10.3.12",  // Microsoft document signing
    "1.2.840.113583.1.1.5",     // Adobe Authentic Documents Trust
};

namespace {

using BasicConstraintsPtr =
    std::unique_ptr<BASIC_CONSTRAINTS, x509::OpenSSLDeleter<BASIC_CONSTRAINTS_free>>;
using BitStringPtr = std::unique_ptr<ASN1_BIT_STRING, x509::OpenSSLDeleter<ASN1_BIT_STRING_free>>;
using EKUPtr = std::unique_ptr<EXTENDED_KEY_USAGE, x509::OpenSSLDeleter<EXTENDED_KEY_USAGE_free>>;

bool hasExtension(const X509* x, int nid) { return X509_get_ext_by_NID(x, nid, -1) >= 0; }

bool isCA(const X509* x) {
  BasicConstraintsPtr bc(static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(x, NID_basic_constraints, nullptr, nullptr)));
  // An extension that does not decode cannot vouch for an end entity.
  if (!bc) return hasExtension(x, NID_basic_constraints);
  return bc->ca != 0;
}

bool allowsSignatures(const X509* x) {
  BitStringPtr ku(
      static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x, NID_key_usage, nullptr, nullptr)));
  if (!ku) return false;
  return ASN1_BIT_STRING_get_bit(ku.get(), 0) == 1 || ASN1_BIT_STRING_get_bit(ku.get(), 1) == 1;
}

std::string dottedOID(const ASN1_OBJECT* obj) {
  char buf[128];
  const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  if (n <= 0 || n >= static_cast<int>(sizeof buf)) return "";
  return std::string(buf, n);
}

}  // namespace

bool allowsDocumentSigning(const x509::Certificate& cert) {
  const X509* x = cert.Native();
  if (!hasExtension(x, NID_ext_key_usage)) return true;
  EKUPtr eku(
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr)));
  if (!eku) return false;  // present but unreadable: nothing admits the certificate
  const int n = sk_ASN1_OBJECT_num(eku.get());
  if (n == 0) return true;
  for (int i = 0; i < n; ++i) {
    const ASN1_OBJECT* purpose = sk_ASN1_OBJECT_value(eku.get(), i);
    switch (OBJ_obj2nid(purpose)) {
      case NID_anyExtendedKeyUsage:
      case NID_client_auth:
      case NID_email_protect:
        return true;
    }
    if (std::ranges::find(documentSigningEKUs, dottedOID(purpose)) != documentSigningEKUs.end()) {
      return true;
    }
  }
  return false;
}

bool IsSigningCertificate(const x509::Certificate& cert) {
  const X509* x = cert.Native();
  return !isCA(x) && allowsSignatures(x) && allowsDocumentSigning(cert);
}

std::string kindFromKeyProvider(std::string_view name) {
  const std::string key = base::ToLower(base::TrimSpace(name));
  if (key.empty()) return "A1";
  if (std::ranges::find(softwareKeyProviders, key) != softwareKeyProviders.end()) return "A1";
  return "A3";
}

}  // namespace quillory::signer
