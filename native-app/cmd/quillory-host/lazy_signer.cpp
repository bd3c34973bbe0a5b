/*
 * Passes `List` and `Sign` on to a signer that `Get` makes at the first need and keeps.
 */
#include "lazy_signer.h"

namespace quillory::host {

base::Result<signer::Signer*> lazySigner::Get() {
  // The lock is held while the factory runs, so two first calls cannot both make a signer; the
  // forwarded calls run outside it.
  std::lock_guard lock(mutex);
  if (!made) {
    auto result = make();
    if (!result) {
      onFailure(result.error());
      return base::Fail(result.error());
    }
    made = std::move(*result);
  }
  return made.get();
}

base::Result<std::vector<signer::Certificate>> lazySigner::List(const base::Context& ctx) {
  auto s = Get();
  if (!s) return base::Fail(s.error());
  return (*s)->List(ctx);
}

base::Result<base::Bytes> lazySigner::Sign(const base::Context& ctx, const std::string& certID,
                                           base::ByteView digest, signer::HashAlgorithm hash) {
  auto s = Get();
  if (!s) return base::Fail(s.error());
  return (*s)->Sign(ctx, certID, digest, hash);
}

}  // namespace quillory::host
