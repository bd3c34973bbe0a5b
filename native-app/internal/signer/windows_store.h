#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "signer/certinfo.h"
#include "signer/windows_api.h"
#include "signer/windows_key_ui.h"
#include "x509/certificate.h"

namespace quillory::signer {

// The signer of the current user's certificate store "MY": it lists the certificates fit for
// document signing and signs with their private keys, the keys' prompts owned by the browser
// window. It keeps nothing between calls: every call opens the store afresh.
class WindowsStoreSigner final : public Signer {
 public:
  explicit WindowsStoreSigner(std::uintptr_t parentWindow, windowsAPI api = {})
      : parentWindow_(parentWindow), api_(api) {}

  base::Result<std::vector<Certificate>> List(const base::Context& ctx) override;
  base::Result<base::Bytes> Sign(const base::Context& ctx, const std::string& certID,
                                 base::ByteView digest, HashAlgorithm hash) override;

 private:
  const std::uintptr_t parentWindow_;
  const windowsAPI api_;
};

std::shared_ptr<WindowsStoreSigner> NewWindowsStoreSigner(std::uintptr_t parentWindow);

// The current user's store "MY", opened only if it exists. The caller closes it.
base::Result<HCERTSTORE> openMyStore(const crypt32Table& api = realCrypt32());

// The certificate of a store context, parsed from a copy the signer owns.
base::Result<x509::CertificatePtr> certContextToX509(PCCERT_CONTEXT context);

// Signs with the key's interface: CNG or CryptoAPI.
base::Result<base::Bytes> signWithCertificateKey(const certificateKey& key,
                                                 const EVP_PKEY* publicKey, base::ByteView digest,
                                                 HashAlgorithm hash, const windowsAPI& api = {});

}  // namespace quillory::signer
