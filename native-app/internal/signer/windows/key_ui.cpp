#include "signer/windows/key_ui.h"

#include "signer/ncrypt_codes.h"
#include "win32/system_error.h"

namespace quillory::signer::windows {

void prepareKeyUI(std::uintptr_t parentWindow, const win32::User32& user32,
                  const win32::Advapi32& advapi32) {
  // Also for dialogs of provider processes other than this one.
  user32.AllowSetForegroundWindow(ASFW_ANY);
  if (parentWindow == 0) return;
  std::uintptr_t window = parentWindow;
  advapi32.CryptSetProvParam(0, PP_CLIENT_HWND, reinterpret_cast<const BYTE*>(&window), 0);
}

base::Result<certificateKey> acquireCertificateKey(PCCERT_CONTEXT context,
                                                   const win32::Crypt32& api) {
  certificateKey key;
  BOOL callerFree = FALSE;  // with the cache flag the context owns the handle
  if (api.CryptAcquireCertificatePrivateKey(
          context, CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG, nullptr,
          &key.handle, &key.keySpec, &callerFree)) {
    return key;
  }
  // The same cancellation codes and "signer: <call>: 0x%08X" form as the CryptoAPI calls.
  return base::Fail(capiError("CryptAcquireCertificatePrivateKey", win32::LastErrorCode()));
}

void setNCryptKeyWindow(const certificateKey& key, std::uintptr_t parentWindow,
                        const win32::Ncrypt& api) {
  if (parentWindow == 0 || !key.isNCrypt()) return;
  std::uintptr_t window = parentWindow;
  api.NCryptSetProperty(key.handle, NCRYPT_WINDOW_HANDLE_PROPERTY, reinterpret_cast<PBYTE>(&window),
                        sizeof window, 0);
}

}  // namespace quillory::signer::windows
