#pragma once

#include <array>
#include <cstdint>
#include <functional>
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
  KeyNotUsable,          // the key's provider is missing or refuses to open it
};

struct Verdict {
  Fitness reason = Fitness::Fit;
  std::uint32_t keyError = 0;  // with KeyNotUsable: the code the provider answered
  bool operator==(const Verdict&) const = default;
};

// Opens the certificate's key without any prompt: 0, or the Windows error code.
using KeyOpener = std::function<std::uint32_t()>;

// The listing's one decision. `openKey` is called last, only for a certificate that passed
// every other test. A key that opens only with a prompt (NTE_SILENT_CONTEXT) counts as usable.
Verdict SigningFitness(const x509::Certificate& cert, bool keyRecorded, const KeyOpener& openKey);

// Stable English names of the reasons: "fit", "no_private_key", "certificate_authority",
// "no_signature_key_usage", "ext_key_usage_excludes", "key_not_usable".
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
