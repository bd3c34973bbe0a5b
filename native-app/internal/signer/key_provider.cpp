#include "signer/key_provider.h"

#include <algorithm>
#include <span>

#include "base/unicode.h"
#include "signer/ncrypt_codes.h"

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

// Purposes that admit a certificate besides the document-signing ones.
constexpr std::array<std::string_view, 3> generalPurposeEKUs = {
    "2.5.29.37.0",        // anyExtendedKeyUsage
    "1.3.6.1.5.5.7.3.2",  // TLS client authentication
    "1.3.6.1.5.5.7.3.4",  // e-mail protection
};

bool isCA(const x509::Certificate& cert) {
  // An extension that does not decode cannot vouch for an end entity.
  if (cert.ConstraintsPresence() == x509::Presence::Unreadable) return true;
  return cert.Constraints() && cert.Constraints()->ca;
}

bool allowsSignatures(const x509::Certificate& cert) {
  return (cert.KeyUsage().value_or(0) & (x509::DigitalSignature | x509::ContentCommitment)) != 0;
}

bool listed(std::span<const std::string_view> list, std::string_view oid) {
  return std::ranges::find(list, oid) != list.end();
}

}  // namespace

bool allowsDocumentSigning(const x509::Certificate& cert) {
  switch (cert.ExtKeyUsagePresence()) {
    case x509::Presence::Absent:
      return true;
    case x509::Presence::Unreadable:
      return false;  // present but unreadable: nothing admits the certificate
    case x509::Presence::Readable:
      break;
  }
  if (cert.ExtKeyUsage().empty()) return true;
  return std::ranges::any_of(cert.ExtKeyUsage(), [](const std::string& oid) {
    return listed(generalPurposeEKUs, oid) || listed(documentSigningEKUs, oid);
  });
}

Verdict SigningFitness(const x509::Certificate& cert, bool keyRecorded) {
  if (!keyRecorded) return {Fitness::NoPrivateKey};
  if (isCA(cert)) return {Fitness::CertificateAuthority};
  if (!allowsSignatures(cert)) return {Fitness::NoSignatureKeyUsage};
  if (!allowsDocumentSigning(cert)) return {Fitness::ExtKeyUsageExcludes};
  return {};
}

KeyOpenTrouble keyOpenTrouble(std::uint32_t code) {
  switch (code) {
    case 0:
    case SilentContext:  // a provider that wants a PIN or a card asks at signing
      return KeyOpenTrouble::None;
    case 0x8010000C:  // SCARD_E_NO_SMARTCARD
    case 0x80100069:  // SCARD_W_REMOVED_CARD
    case 0x8010002E:  // SCARD_E_NO_READERS_AVAILABLE
    case 0x80100017:  // SCARD_E_READER_UNAVAILABLE
    case 0x8010001D:  // SCARD_E_NO_SERVICE
    case 0x80100066:  // SCARD_W_UNRESPONSIVE_CARD
    case 0x80090030:  // NTE_DEVICE_NOT_READY
      return KeyOpenTrouble::NotConnected;
    case 0x80090017:  // NTE_PROV_TYPE_NOT_DEF
    case 0x80090019:  // NTE_KEYSET_NOT_DEF
    case 0x8009001D:  // NTE_PROVIDER_DLL_FAIL
    case 0x8009001E:  // NTE_PROV_DLL_NOT_FOUND
    case 0x80090014:  // NTE_BAD_PROV_TYPE
    case 0x80090013:  // NTE_BAD_PROVIDER
      return KeyOpenTrouble::NoProvider;
    case 0x80090016:  // NTE_BAD_KEYSET
    case 0x8009000D:  // NTE_NO_KEY
    case 0x80090011:  // NTE_NOT_FOUND
    case 0x8009200B:  // CRYPT_E_NO_KEY_PROPERTY
      return KeyOpenTrouble::KeyNotFound;
    default:
      return KeyOpenTrouble::Other;
  }
}

std::string_view KeyOpenTroubleName(KeyOpenTrouble trouble) {
  switch (trouble) {
    case KeyOpenTrouble::None:
      return "none";
    case KeyOpenTrouble::NotConnected:
      return "not_connected";
    case KeyOpenTrouble::NoProvider:
      return "no_provider";
    case KeyOpenTrouble::KeyNotFound:
      return "key_not_found";
    case KeyOpenTrouble::Other:
      return "other";
  }
  return "other";
}

std::string_view FitnessName(Fitness reason) {
  switch (reason) {
    case Fitness::Fit:
      return "fit";
    case Fitness::NoPrivateKey:
      return "no_private_key";
    case Fitness::CertificateAuthority:
      return "certificate_authority";
    case Fitness::NoSignatureKeyUsage:
      return "no_signature_key_usage";
    case Fitness::ExtKeyUsageExcludes:
      return "ext_key_usage_excludes";
  }
  return "unknown";
}

bool IsSigningCertificate(const x509::Certificate& cert) {
  return SigningFitness(cert, true).reason == Fitness::Fit;
}

std::string kindFromKeyProvider(std::string_view name) {
  const std::string key = base::ToLower(base::TrimSpace(name));
  if (key.empty()) return "A1";
  if (std::ranges::find(softwareKeyProviders, key) != softwareKeyProviders.end()) return "A1";
  return "A3";
}

}  // namespace quillory::signer
