#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "signer/certinfo.h"
#include "signer/key_provider.h"
#include "signer/windows/key_ui.h"
#include "win32/advapi32.h"
#include "win32/crypt32.h"
#include "win32/ncrypt.h"
#include "win32/user32.h"
#include "x509/certificate.h"

namespace quillory::signer::windows {

// The Windows functions the store signer calls, one table per DLL; tests hand in fakes.
struct Tables {
  const win32::Crypt32* crypt32 = &win32::RealCrypt32();
  const win32::Advapi32* advapi32 = &win32::RealAdvapi32();
  const win32::Ncrypt* ncrypt = &win32::RealNcrypt();
  const win32::User32* user32 = &win32::RealUser32();
};

// The signer of the current user's certificate store "MY": it lists the certificates fit for
// document signing and signs with their private keys, the keys' prompts owned by the browser
// window. It keeps nothing between calls: every call opens the store afresh.
class WindowsStoreSigner final : public Signer {
 public:
  explicit WindowsStoreSigner(std::uintptr_t parentWindow, Tables api = {})
      : parentWindow(parentWindow), api(api) {}

  base::Result<std::vector<Certificate>> List(const base::Context& ctx) override;
  base::Result<base::Bytes> Sign(const base::Context& ctx, const std::string& certID,
                                 base::ByteView digest, HashAlgorithm hash) override;

 private:
  const std::uintptr_t parentWindow;
  const Tables api;
};

std::shared_ptr<WindowsStoreSigner> NewWindowsStoreSigner(std::uintptr_t parentWindow);

// One certificate of "MY" with the listing's verdict on it.
struct StoreEntry {
  base::Bytes der;            // as the store holds it
  x509::CertificatePtr cert;  // null when the parser refuses it (never listed)
  std::string provider;       // the key provider's name as the store records it; may be empty
  Verdict verdict;            // from SigningFitness, the listing's one decision
  // With openKeys, for a listed certificate: "CNG" or "CryptoAPI" once its key opened without a
  // prompt, and the Windows code of the opening (0: it opened).
  std::string keyInterface;
  std::uint32_t keyError = 0;
};

// Every certificate of the current user's "MY", in store order, judged as the listing judges
// them: the listing is the entries whose verdict is Fitness::Fit. The listing opens no key;
// with `openKeys` (the setup's check), each listed certificate's key is opened once without a
// prompt and released, which changes no verdict.
base::Result<std::vector<StoreEntry>> examineStore(const Tables& api = {}, bool openKeys = false);

// The current user's store "MY", opened only if it exists.
base::Result<win32::Store> openMyStore(const win32::Crypt32& api = win32::RealCrypt32());

// The certificate of a store context, parsed from a copy the signer owns.
base::Result<x509::CertificatePtr> certContextToX509(PCCERT_CONTEXT context);

// Signs with the key's interface, CNG or CryptoAPI, as the certificate's public key requires.
base::Result<base::Bytes> signWithCertificateKey(const certificateKey& key,
                                                 const x509::Certificate& cert,
                                                 base::ByteView digest, HashAlgorithm hash,
                                                 const Tables& api = {});

}  // namespace quillory::signer::windows
