#include "signer/windows_key_ui.h"

#include "signer/ncrypt_codes.h"

namespace quillory::signer {

void prepareKeyUI(std::uintptr_t parentWindow, const user32Table& user32,
                  const advapi32Table& advapi32) {
  // Also for dialogs of provider processes other than this one.
  user32.AllowSetForegroundWindow(ASFW_ANY);
  if (parentWindow == 0) return;
  std::uintptr_t window = parentWindow;
  advapi32.CryptSetProvParam(0, PP_CLIENT_HWND, reinterpret_cast<const BYTE*>(&window), 0);
}

base::Result<certificateKey> acquireCertificateKey(PCCERT_CONTEXT context,
                                                   const crypt32Table& api) {
  certificateKey key;
  BOOL callerFree = FALSE;  // with the cache flag the context owns the handle
  if (api.CryptAcquireCertificatePrivateKey(
          context, CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG, nullptr,
          &key.handle, &key.keySpec, &callerFree)) {
    return key;
  }
  // The same cancellation codes and "signer: <call>: 0x%08X" form as the CryptoAPI calls.
  return base::Fail(capiError("CryptAcquireCertificatePrivateKey", lastWindowsError()));
}

void setNCryptKeyWindow(const certificateKey& key, std::uintptr_t parentWindow,
                        const ncryptTable& api) {
  if (parentWindow == 0 || !key.isNCrypt()) return;
  std::uintptr_t window = parentWindow;
  api.NCryptSetProperty(key.handle, NCRYPT_WINDOW_HANDLE_PROPERTY, reinterpret_cast<PBYTE>(&window),
                        sizeof window, 0);
}

}  // namespace quillory::signer
