#pragma once

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "pkcs11/functions.h"
#include "signer/key_provider.h"
#include "x509/certificate.h"

namespace quillory::signer::pkcs11 {

// One certificate object of a token with the listing's verdict on it.
struct TokenCertificate {
  base::Bytes der;            // the object's CKA_VALUE
  x509::CertificatePtr cert;  // null when the parser refuses it (never listed)
  base::Bytes keyID;          // CKA_ID, which its private key shares
  Verdict verdict;            // from SigningFitness, the listing's one decision
};

// One present token and its certificates, judged as the listing judges them.
struct Token {
  CK_SLOT_ID slot = 0;
  std::string label, manufacturer, model;  // without the blank padding
  CK_FLAGS slotFlags = 0, tokenFlags = 0;
  std::string error;  // why the token could not be read; it then has no certificates
  std::vector<TokenCertificate> certificates;
};

// Every present token and every X.509 certificate object on it, read without logging in. A
// certificate's key counts as present when a private key with its CKA_ID is visible, or when the
// token requires a login, before which it hides its private objects.
base::Result<std::vector<Token>> examineTokens(const quillory::pkcs11::Functions& fns);

// "A3" for a hardware slot (a reader, a token), "A1" for one the module emulates in software.
std::string kindOfSlot(CK_FLAGS slotFlags);
// How the listing names where the key is: the token's label and manufacturer.
std::string keyProviderOf(const Token& token);

// The bounds on a token's attribute values.
inline constexpr std::size_t maxCertificateSize = 64 * 1024;
inline constexpr std::size_t maxKeyIDSize = 256;

}  // namespace quillory::signer::pkcs11
