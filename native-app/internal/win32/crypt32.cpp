#include "win32/crypt32.h"

#include "win32/system_library.h"

namespace quillory::win32 {

const Crypt32& RealCrypt32() {
  static SystemLibrary dll(L"crypt32.dll");
  static const Crypt32 table{
      .CertOpenStore = QUILLORY_LAZY(dll, CertOpenStore, HCERTSTORE{}),
      .CertEnumCertificatesInStore =
          QUILLORY_LAZY(dll, CertEnumCertificatesInStore, PCCERT_CONTEXT{}),
      .CertCloseStore = QUILLORY_LAZY(dll, CertCloseStore, BOOL{FALSE}),
      .CertFreeCertificateContext = QUILLORY_LAZY(dll, CertFreeCertificateContext, BOOL{FALSE}),
      .CertGetCertificateContextProperty =
          QUILLORY_LAZY(dll, CertGetCertificateContextProperty, BOOL{FALSE}),
      .CryptAcquireCertificatePrivateKey =
          QUILLORY_LAZY(dll, CryptAcquireCertificatePrivateKey, BOOL{FALSE}),
  };
  return table;
}

}  // namespace quillory::win32
