#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "signer/certinfo.h"

namespace quillory::host {

// A signer made on its first use. The browser starts the host for every one-shot message, and
// most of them (VERSION above all) never sign: making the test key and certificate at start
// would cost several times what answering them costs.
class lazySigner final : public signer::Signer {
 public:
  using Factory = std::function<base::Result<std::shared_ptr<signer::Signer>>()>;
  // `onFailure` sees the factory's error; the host ends the process there. Should it return,
  // the operation that needed the signer fails with that error, and the next one tries again.
  lazySigner(Factory make, std::function<void(const base::Error&)> onFailure)
      : make(std::move(make)), onFailure(std::move(onFailure)) {}

  base::Result<std::vector<signer::Certificate>> List(const base::Context& ctx) override;
  base::Result<base::Bytes> Sign(const base::Context& ctx, const std::string& certID,
                                 base::ByteView digest, signer::HashAlgorithm hash) override;

 private:
  base::Result<signer::Signer*> Get();

  Factory make;
  std::function<void(const base::Error&)> onFailure;
  std::mutex mutex;
  std::shared_ptr<signer::Signer> made;
};

}  // namespace quillory::host
