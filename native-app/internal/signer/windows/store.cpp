#include "signer/windows/store.h"

#include <string>

#include "base/utf8.h"
#include "signer/key_provider.h"
#include "signer/windows/capi.h"
#include "signer/windows/cng.h"
#include "signer/windows/provider_name.h"
#include "win32/system_error.h"

namespace quillory::signer::windows {

std::shared_ptr<WindowsStoreSigner> NewWindowsStoreSigner(std::uintptr_t parentWindow) {
  return std::make_shared<WindowsStoreSigner>(parentWindow);
}

base::Result<win32::Store> openMyStore(const win32::Crypt32& api) {
  const std::u16string name = base::ToUTF16("MY");
  // Opened only if it exists: the signer never creates the store, and never writes to it.
  HCERTSTORE store = api.CertOpenStore(
      CERT_STORE_PROV_SYSTEM, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG,
      name.c_str());
  if (store == nullptr) return base::Fail(win32::LastError("signer: CertOpenStore"));
  return win32::Store(store, api);
}

base::Result<x509::CertificatePtr> certContextToX509(PCCERT_CONTEXT context) {
  // Parse copies the bytes: nothing refers to the store's memory afterwards.
  return x509::Certificate::Parse(base::ByteView(context->pbCertEncoded, context->cbCertEncoded));
}

namespace {

bool keyRecorded(PCCERT_CONTEXT context, const win32::Crypt32& api) {
  DWORD size = 0;
  return api.CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr,
                                               &size) != FALSE;
}

// Opens the key without any prompt and releases it at once: a silent handle cached with the
// certificate would keep the signing from asking for a PIN.
std::uint32_t openKeySilently(PCCERT_CONTEXT context, const Tables& api,
                              std::string& keyInterface) {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
  DWORD keySpec = 0;
  BOOL callerFree = FALSE;
  if (!api.crypt32->CryptAcquireCertificatePrivateKey(
          context, CRYPT_ACQUIRE_SILENT_FLAG | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG, nullptr,
          &handle, &keySpec, &callerFree)) {
    return static_cast<std::uint32_t>(win32::LastErrorCode().value());
  }
  if (keySpec == CERT_NCRYPT_KEY_SPEC) {
    keyInterface = "CNG";
    if (callerFree) const win32::NCryptKey release(handle, *api.ncrypt);
  } else {
    keyInterface = "CryptoAPI";
    if (callerFree) const win32::CryptProv release(handle, *api.advapi32);
  }
  return 0;
}

}  // namespace

base::Result<std::vector<StoreEntry>> examineStore(const Tables& api, bool openKeys) {
  auto store = openMyStore(*api.crypt32);
  if (!store) return base::Fail(store.error());

  std::vector<StoreEntry> entries;
  // Each call frees the context passed in; NULL ends the enumeration, whatever the reason.
  for (PCCERT_CONTEXT context = api.crypt32->CertEnumCertificatesInStore(store->Get(), nullptr);
       context != nullptr;
       context = api.crypt32->CertEnumCertificatesInStore(store->Get(), context)) {
    StoreEntry e;
    e.der.assign(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
    auto leaf = certContextToX509(context);
    if (leaf) {
      e.cert = *leaf;
      e.provider = keyProviderName(context, *api.crypt32);
      e.verdict = SigningFitness(**leaf, keyRecorded(context, *api.crypt32));
      if (openKeys && e.verdict.reason == Fitness::Fit) {
        e.keyError = openKeySilently(context, api, e.keyInterface);
      }
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

base::Result<std::vector<Certificate>> WindowsStoreSigner::List(const base::Context&) {
  auto entries = examineStore(api);
  if (!entries) return base::Fail(entries.error());
  std::vector<Certificate> certificates;
  for (StoreEntry& e : *entries) {
    if (!e.cert || e.verdict.reason != Fitness::Fit) continue;
    std::string kind = kindFromKeyProvider(e.provider);
    certificates.push_back(
        Certificate{FingerprintID(*e.cert), e.cert, {}, std::move(kind), std::move(e.provider)});
  }
  return certificates;
}

base::Result<base::Bytes> WindowsStoreSigner::Sign(const base::Context&, const std::string& certID,
                                                   base::ByteView digest, HashAlgorithm hash) {
  auto store = openMyStore(*api.crypt32);
  if (!store) return base::Fail(store.error());

  // Any certificate of the store, listed or not, by its identifier; the first one wins. Its
  // context is freed before the store is closed; Windows then drops the key handle cached
  // with it.
  win32::CertContext found;
  x509::CertificatePtr leaf;
  for (PCCERT_CONTEXT context = api.crypt32->CertEnumCertificatesInStore(store->Get(), nullptr);
       context != nullptr;
       context = api.crypt32->CertEnumCertificatesInStore(store->Get(), context)) {
    auto parsed = certContextToX509(context);
    if (parsed && FingerprintID(**parsed) == certID) {
      found = win32::CertContext(context, *api.crypt32);
      leaf = *parsed;
      break;
    }
  }
  if (!found) return base::Fail(ErrCertificateNotFound());

  prepareKeyUI(parentWindow, *api.user32, *api.advapi32);
  auto key = acquireCertificateKey(found.Get(), *api.crypt32);
  if (!key) return base::Fail(key.error());
  setNCryptKeyWindow(*key, parentWindow, *api.ncrypt);
  return signWithCertificateKey(*key, *leaf, digest, hash, api);
}

base::Result<base::Bytes> signWithCertificateKey(const certificateKey& key,
                                                 const x509::Certificate& cert,
                                                 base::ByteView digest, HashAlgorithm hash,
                                                 const Tables& api) {
  if (key.isNCrypt()) return signWithNCryptKey(key.handle, cert, digest, hash, *api.ncrypt);
  return signWithCAPIKey(key.handle, key.keySpec, cert, digest, hash, *api.advapi32);
}

}  // namespace quillory::signer::windows
