#pragma once

// crypt32.dll: the certificate store and a certificate's private key.

#include <windows.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <functional>

#include "win32/unique.h"

namespace quillory::win32 {

struct Crypt32 {
  std::function<HCERTSTORE(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*)> CertOpenStore;
  std::function<PCCERT_CONTEXT(HCERTSTORE, PCCERT_CONTEXT)> CertEnumCertificatesInStore;
  std::function<BOOL(HCERTSTORE, DWORD)> CertCloseStore;
  std::function<BOOL(PCCERT_CONTEXT)> CertFreeCertificateContext;
  std::function<BOOL(PCCERT_CONTEXT, DWORD, void*, DWORD*)> CertGetCertificateContextProperty;
  std::function<BOOL(PCCERT_CONTEXT, DWORD, void*, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE*, DWORD*, BOOL*)>
      CryptAcquireCertificatePrivateKey;
};

// The real functions, each resolved from the system directory at its first call.
const Crypt32& RealCrypt32();

struct StoreTraits {
  using Handle = HCERTSTORE;
  using Table = Crypt32;
  static Handle Invalid() { return nullptr; }
  static void Close(const Table& t, Handle h) { t.CertCloseStore(h, 0); }
};
// An open certificate store. Certificates taken from it stay valid until their last context is
// freed, also after the store is closed.
using Store = Unique<StoreTraits>;

struct CertContextTraits {
  using Handle = PCCERT_CONTEXT;
  using Table = Crypt32;
  static Handle Invalid() { return nullptr; }
  static void Close(const Table& t, Handle h) { t.CertFreeCertificateContext(h); }
};
using CertContext = Unique<CertContextTraits>;

}  // namespace quillory::win32
