#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "pkcs11/functions.h"
#include "signer/certinfo.h"
#include "signer/pkcs11/login.h"

namespace quillory::signer::pkcs11 {

// Where the signer gets its PKCS#11 functions and its PIN prompt; tests hand in fakes.
struct Module {
  std::function<base::Result<const quillory::pkcs11::Functions*>()> load =
      quillory::pkcs11::ProxyModule;
  PINPrompt askPIN = confirm::AskPIN;
};

// The signer of the certificates on PKCS#11 tokens: it lists the certificates fit for document
// signing without logging in, and signs with their private keys after the token's PIN. Every
// signing has a session of its own, closed on every way out; the items of a batch share one, so
// that the PIN is asked once for the batch.
class TokenSigner final : public Signer {
 public:
  explicit TokenSigner(Module module = {}) : module(std::move(module)) {}

  base::Result<std::vector<Certificate>> List(const base::Context& ctx) override;
  base::Result<base::Bytes> Sign(const base::Context& ctx, const std::string& certID,
                                 base::ByteView digest, HashAlgorithm hash) override;

 private:
  const Module module;
};

// The input of CKM_RSA_PKCS for a digest: its DigestInfo (PKCS #1 v1.5).
base::Result<base::Bytes> digestInfo(base::ByteView digest, HashAlgorithm hash);

}  // namespace quillory::signer::pkcs11
