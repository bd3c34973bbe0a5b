#pragma once

#include <memory>

#include "signer/certinfo.h"
#include "x509/openssl.h"

namespace quillory::signer {

inline constexpr char kMemoryTestCertID[] = "memory-test-cert";

// The in-memory test signer: one self-signed ECDSA P-256 certificate made at construction.
class MemorySigner final : public Signer {
 public:
  base::Result<std::vector<Certificate>> List(const base::Context& ctx) override;
  base::Result<base::Bytes> Sign(const base::Context& ctx, const std::string& certID,
                                 base::ByteView digest, HashAlgorithm hash) override;

 private:
  friend base::Result<std::shared_ptr<MemorySigner>> NewMemorySigner(const std::string& name);
  MemorySigner(Certificate cert, x509::EvpPkeyPtr key)
      : cert_(std::move(cert)), key_(std::move(key)) {}
  const Certificate cert_;
  const x509::EvpPkeyPtr key_;
};

// `name` becomes the subject's common name.
base::Result<std::shared_ptr<MemorySigner>> NewMemorySigner(const std::string& name);

}  // namespace quillory::signer
