#pragma once

#include <cstdint>

#include "base/error.h"
#include "signer/windows_api.h"

namespace quillory::signer {

// A private key as Windows hands it out with a certificate. The handle is cached with the
// certificate context and never released here.
struct certificateKey {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;  // NCRYPT_KEY_HANDLE or HCRYPTPROV
  DWORD keySpec = 0;  // CERT_NCRYPT_KEY_SPEC, AT_KEYEXCHANGE or AT_SIGNATURE
  bool isNCrypt() const { return keySpec == CERT_NCRYPT_KEY_SPEC; }
};

// Lets a provider's PIN or consent dialog take the foreground and, with a parent window, gives
// CryptoAPI providers acquired later in the process that window as their dialogs' owner.
void prepareKeyUI(std::uintptr_t parentWindow, const user32Table& user32 = realUser32(),
                  const advapi32Table& advapi32 = realAdvapi32());

// The certificate's private key, a CNG key where the provider offers one.
base::Result<certificateKey> acquireCertificateKey(PCCERT_CONTEXT context,
                                                   const crypt32Table& api = realCrypt32());

// Makes a CNG key's prompts owned by the parent window; failures change nothing.
void setNCryptKeyWindow(const certificateKey& key, std::uintptr_t parentWindow,
                        const ncryptTable& api = realNcrypt());

}  // namespace quillory::signer
