#pragma once

#include <array>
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

// True for a certificate fit for document signing: not a CA, key usage with digitalSignature
// or nonRepudiation, and an extended key usage that admits document signing.
bool IsSigningCertificate(const x509::Certificate& cert);
// True when the certificate has no extended key usage or one that admits document signing.
bool allowsDocumentSigning(const x509::Certificate& cert);

// "A1" for a software key (or no provider name), "A3" for a smart card or token.
std::string kindFromKeyProvider(std::string_view name);

}  // namespace quillory::signer
