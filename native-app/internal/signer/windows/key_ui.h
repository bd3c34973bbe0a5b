#pragma once

#include <cstdint>

#include "base/error.h"
#include "win32/advapi32.h"
#include "win32/crypt32.h"
#include "win32/ncrypt.h"
#include "win32/user32.h"

namespace quillory::signer::windows {

// A private key as Windows hands it out with a certificate. The handle is cached with the
// certificate context and never released here.
struct certificateKey {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;  // NCRYPT_KEY_HANDLE or HCRYPTPROV
  DWORD keySpec = 0;  // CERT_NCRYPT_KEY_SPEC, AT_KEYEXCHANGE or AT_SIGNATURE
  bool isNCrypt() const { return keySpec == CERT_NCRYPT_KEY_SPEC; }
};

// Lets a provider's PIN or consent dialog take the foreground and, with a parent window, gives
// CryptoAPI providers acquired later in the process that window as their dialogs' owner.
void prepareKeyUI(std::uintptr_t parentWindow, const win32::User32& user32 = win32::RealUser32(),
                  const win32::Advapi32& advapi32 = win32::RealAdvapi32());

// The certificate's private key, a CNG key where the provider offers one.
base::Result<certificateKey> acquireCertificateKey(
    PCCERT_CONTEXT context, const win32::Crypt32& api = win32::RealCrypt32());

// Makes a CNG key's prompts owned by the parent window; failures change nothing.
void setNCryptKeyWindow(const certificateKey& key, std::uintptr_t parentWindow,
                        const win32::Ncrypt& api = win32::RealNcrypt());

}  // namespace quillory::signer::windows
