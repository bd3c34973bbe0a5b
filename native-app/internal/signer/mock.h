#pragma once

#include <memory>

#include "signer/certinfo.h"
#include "x509/openssl.h"

namespace quillory::signer {

inline constexpr char MemoryTestCertID[] = "memory-test-cert";

// The in-memory test signer: one self-signed ECDSA P-256 certificate made at construction.
class MemorySigner final : public Signer {
 public:
  base::Result<std::vector<Certificate>> List(const base::Context& ctx) override;
  base::Result<base::Bytes> Sign(const base::Context& ctx, const std::string& certID,
                                 base::ByteView digest, HashAlgorithm hash) override;

 private:
  friend base::Result<std::shared_ptr<MemorySigner>> NewMemorySigner(const std::string& name);
  MemorySigner(Certificate cert, x509::EvpPkeyCtxPtr signing, std::size_t maxSignature)
      : cert(std::move(cert)), signing(std::move(signing)), maxSignature(maxSignature) {}
  const Certificate cert;
  // The test key, held by an operation set up for signing once; each signature works on a copy
  // of it, which skips looking the algorithm up again and leaves this one untouched for other
  // threads.
  const x509::EvpPkeyCtxPtr signing;
  // The longest DER signature of the key, so that signing needs no call to ask for it.
  const std::size_t maxSignature;
};

// `name` becomes the subject's common name.
base::Result<std::shared_ptr<MemorySigner>> NewMemorySigner(const std::string& name);

}  // namespace quillory::signer
