#pragma once

// The Windows functions the store signer calls, one table per DLL. The real tables reach each
// function through the system-directory loader at its first call; tests hand the signer tables
// of their own.

#include <windows.h>
// After windows.h, which they build on.
#include <ncrypt.h>
#include <wincrypt.h>

#include <functional>
#include <system_error>

namespace quillory::signer {

struct crypt32Table {
  std::function<HCERTSTORE(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*)> CertOpenStore;
  std::function<PCCERT_CONTEXT(HCERTSTORE, PCCERT_CONTEXT)> CertEnumCertificatesInStore;
  std::function<BOOL(HCERTSTORE, DWORD)> CertCloseStore;
  std::function<BOOL(PCCERT_CONTEXT)> CertFreeCertificateContext;
  std::function<BOOL(PCCERT_CONTEXT, DWORD, void*, DWORD*)> CertGetCertificateContextProperty;
  std::function<BOOL(PCCERT_CONTEXT, DWORD, void*, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE*, DWORD*, BOOL*)>
      CryptAcquireCertificatePrivateKey;
};

struct advapi32Table {
  std::function<BOOL(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*)> CryptCreateHash;
  std::function<BOOL(HCRYPTHASH, DWORD, const BYTE*, DWORD)> CryptSetHashParam;
  std::function<BOOL(HCRYPTHASH, DWORD, LPCWSTR, DWORD, BYTE*, DWORD*)> CryptSignHashW;
  std::function<BOOL(HCRYPTHASH)> CryptDestroyHash;
  std::function<BOOL(HCRYPTPROV, DWORD, const BYTE*, DWORD)> CryptSetProvParam;
};

struct ncryptTable {
  std::function<SECURITY_STATUS(NCRYPT_HANDLE, LPCWSTR, PBYTE, DWORD, DWORD)> NCryptSetProperty;
  std::function<SECURITY_STATUS(NCRYPT_KEY_HANDLE, void*, PBYTE, DWORD, PBYTE, DWORD, DWORD*,
                                DWORD)>
      NCryptSignHash;
};

struct user32Table {
  std::function<BOOL(DWORD)> AllowSetForegroundWindow;
};

// The real functions. A DLL or function that cannot be loaded makes the call fail as Windows
// reports failures: FALSE or NULL with ERROR_PROC_NOT_FOUND as the last error, or that error as
// an HRESULT status from the CNG functions.
const crypt32Table& realCrypt32();
const advapi32Table& realAdvapi32();
const ncryptTable& realNcrypt();
const user32Table& realUser32();

// The calling thread's last error, taken right after a failing call.
inline std::error_code lastWindowsError() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

// The four tables a signer uses.
struct windowsAPI {
  const crypt32Table* crypt32 = &realCrypt32();
  const advapi32Table* advapi32 = &realAdvapi32();
  const ncryptTable* ncrypt = &realNcrypt();
  const user32Table* user32 = &realUser32();
};

}  // namespace quillory::signer
