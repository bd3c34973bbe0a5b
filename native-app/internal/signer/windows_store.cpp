#include "signer/windows_store.h"

#include <string>

#include "base/utf8.h"
#include "signer/key_provider.h"
#include "signer/windows_capi.h"
#include "signer/windows_key_provider.h"
#include "signer/windows_ncrypt.h"
#include "win32/system_error.h"

namespace quillory::signer {
namespace {

// Closes the store on every way out; the certificates of a store stay valid until their last
// context is freed.
class storeGuard {
 public:
  storeGuard(HCERTSTORE store, const crypt32Table& api) : store_(store), api_(api) {}
  storeGuard(const storeGuard&) = delete;
  storeGuard& operator=(const storeGuard&) = delete;
  ~storeGuard() { api_.CertCloseStore(store_, 0); }

 private:
  HCERTSTORE store_;
  const crypt32Table& api_;
};

// Frees the certificate context that an enumeration stopped at.
class contextGuard {
 public:
  contextGuard(PCCERT_CONTEXT context, const crypt32Table& api) : context_(context), api_(api) {}
  contextGuard(const contextGuard&) = delete;
  contextGuard& operator=(const contextGuard&) = delete;
  ~contextGuard() {
    if (context_ != nullptr) api_.CertFreeCertificateContext(context_);
  }

 private:
  PCCERT_CONTEXT context_;
  const crypt32Table& api_;
};

}  // namespace

std::shared_ptr<WindowsStoreSigner> NewWindowsStoreSigner(std::uintptr_t parentWindow) {
  return std::make_shared<WindowsStoreSigner>(parentWindow);
}

base::Result<HCERTSTORE> openMyStore(const crypt32Table& api) {
  const std::u16string name = base::ToUTF16("MY");
  // Opened only if it exists: the signer never creates the store, and never writes to it.
  HCERTSTORE store = api.CertOpenStore(
      CERT_STORE_PROV_SYSTEM, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG,
      name.c_str());
  if (store == nullptr) {
    return base::Fail(
        base::Error::WithPrefix("signer: CertOpenStore: ", win32::SystemError(GetLastError())));
  }
  return store;
}

base::Result<x509::CertificatePtr> certContextToX509(PCCERT_CONTEXT context) {
  // Parse copies the bytes: nothing refers to the store's memory afterwards.
  return x509::Certificate::Parse(base::ByteView(context->pbCertEncoded, context->cbCertEncoded));
}

base::Result<std::vector<Certificate>> WindowsStoreSigner::List(const base::Context&) {
  auto store = openMyStore(*api_.crypt32);
  if (!store) return base::Fail(store.error());
  storeGuard guard(*store, *api_.crypt32);

  std::vector<Certificate> certificates;
  // Each call frees the context passed in; NULL ends the enumeration, whatever the reason.
  for (PCCERT_CONTEXT context = api_.crypt32->CertEnumCertificatesInStore(*store, nullptr);
       context != nullptr; context = api_.crypt32->CertEnumCertificatesInStore(*store, context)) {
    auto leaf = certContextToX509(context);
    if (!leaf || !IsSigningCertificate(**leaf)) continue;
    std::string provider = keyProviderName(context, *api_.crypt32);
    std::string kind = kindFromKeyProvider(provider);
    certificates.push_back(
        Certificate{FingerprintID(**leaf), *leaf, {}, std::move(kind), std::move(provider)});
  }
  return certificates;
}

base::Result<base::Bytes> WindowsStoreSigner::Sign(const base::Context&, const std::string& certID,
                                                   base::ByteView digest, HashAlgorithm hash) {
  auto store = openMyStore(*api_.crypt32);
  if (!store) return base::Fail(store.error());
  storeGuard guard(*store, *api_.crypt32);

  // Any certificate of the store, listed or not, by its identifier; the first one wins.
  PCCERT_CONTEXT found = nullptr;
  x509::CertificatePtr leaf;
  for (PCCERT_CONTEXT context = api_.crypt32->CertEnumCertificatesInStore(*store, nullptr);
       context != nullptr; context = api_.crypt32->CertEnumCertificatesInStore(*store, context)) {
    auto parsed = certContextToX509(context);
    if (parsed && FingerprintID(**parsed) == certID) {
      found = context;
      leaf = *parsed;
      break;
    }
  }
  if (found == nullptr) return base::Fail(ErrCertificateNotFound());
  // Freed before the store is closed; Windows then drops the key handle cached with it.
  contextGuard release(found, *api_.crypt32);

  prepareKeyUI(parentWindow_, *api_.user32, *api_.advapi32);
  auto key = acquireCertificateKey(found, *api_.crypt32);
  if (!key) return base::Fail(key.error());
  setNCryptKeyWindow(*key, parentWindow_, *api_.ncrypt);
  return signWithCertificateKey(*key, X509_get0_pubkey(leaf->Native()), digest, hash, api_);
}

base::Result<base::Bytes> signWithCertificateKey(const certificateKey& key,
                                                 const EVP_PKEY* publicKey, base::ByteView digest,
                                                 HashAlgorithm hash, const windowsAPI& api) {
  if (key.isNCrypt()) return signWithNCryptKey(key.handle, publicKey, digest, hash, *api.ncrypt);
  return signWithCAPIKey(key.handle, key.keySpec, publicKey, digest, hash, *api.advapi32);
}

}  // namespace quillory::signer
