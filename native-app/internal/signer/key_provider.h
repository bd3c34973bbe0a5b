#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "x509/certificate.h"

namespace quillory::signer {

// Providers whose keys count as software ("A1"): lower case, compared whole. The TPM and
// Windows Hello providers are among them.
extern const std::array<std::string_view, 12> softwareKeyProviders;

// Extended key usage purposes, besides anyExtendedKeyUsage, TLS client authentication and
// e-mail protection, that admit a certificate for document signing.
extern const std::array<std::string_view, 3> documentSigningEKUs;

// Why a store certificate is offered for document signing or left out, in the order the
// listing decides.
enum class Fitness {
  Fit,
  NoPrivateKey,          // the store records no private key for it
  CertificateAuthority,  // basic constraints say CA (or cannot be read)
  NoSignatureKeyUsage,   // key usage without digitalSignature or nonRepudiation
  ExtKeyUsageExcludes,   // extended key usage that leaves document signing out
};

struct Verdict {
  Fitness reason = Fitness::Fit;
  bool operator==(const Verdict&) const = default;
};

// The listing's one decision, from what the store records: the key is never opened here, since
// opening it touches every card reader and token, and a card out of its reader would make its
// certificate vanish from the list without a word.
Verdict SigningFitness(const x509::Certificate& cert, bool keyRecorded);

// What a failed silent opening of a listed certificate's key most likely means; the setup's
// check shows it beside the certificate, which stays listed.
enum class KeyOpenTrouble {
  None,          // it opened, or it opens only with a prompt (a PIN), as signing will ask
  NotConnected,  // the card or token is not in its reader, or no reader is connected
  NoProvider,    // the key's provider (the card or token vendor's program) is not installed
  KeyNotFound,   // the provider does not hold the key the store names
  Other,
};
KeyOpenTrouble keyOpenTrouble(std::uint32_t code);
// Stable English names: "none", "not_connected", "no_provider", "key_not_found", "other".
std::string_view KeyOpenTroubleName(KeyOpenTrouble trouble);

// Stable English names of the reasons: "fit", "no_private_key", "certificate_authority",
// "no_signature_key_usage", "ext_key_usage_excludes".
std::string_view FitnessName(Fitness reason);

// True for a certificate fit for document signing as far as the certificate alone tells: not a
// CA, key usage with digitalSignature or nonRepudiation, and an extended key usage that admits
// document signing.
bool IsSigningCertificate(const x509::Certificate& cert);
// True when the certificate has no extended key usage or one that admits document signing.
bool allowsDocumentSigning(const x509::Certificate& cert);

// "A1" for a software key (or no provider name), "A3" for a smart card or token.
std::string kindFromKeyProvider(std::string_view name);

}  // namespace quillory::signer
