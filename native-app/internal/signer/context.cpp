#include "signer/context.h"

#include <any>

namespace quillory::signer {
namespace {

// The keys are the addresses of these objects: no other package can name them.
enum class contextKey : int { kDocumentHint = 0, kOrigin = 1, kSkipConfirm = 2 };
constexpr contextKey kKeys[] = {contextKey::kDocumentHint, contextKey::kOrigin,
                                contextKey::kSkipConfirm};

base::Context::Key KeyOf(contextKey k) { return &kKeys[static_cast<int>(k)]; }

template <class T>
T Read(const base::Context& ctx, contextKey k) {
  const std::any* value = ctx.Value(KeyOf(k));
  if (value == nullptr) return T{};
  const T* typed = std::any_cast<T>(value);
  return typed ? *typed : T{};
}

}  // namespace

base::Context WithDocumentHint(const base::Context& ctx, std::string hint) {
  return ctx.WithValue(KeyOf(contextKey::kDocumentHint), std::move(hint));
}
base::Context WithOrigin(const base::Context& ctx, std::string origin) {
  return ctx.WithValue(KeyOf(contextKey::kOrigin), std::move(origin));
}
base::Context WithSkipConfirm(const base::Context& ctx) {
  return ctx.WithValue(KeyOf(contextKey::kSkipConfirm), true);
}

std::string documentHintFromContext(const base::Context& ctx) {
  return Read<std::string>(ctx, contextKey::kDocumentHint);
}
std::string originFromContext(const base::Context& ctx) {
  return Read<std::string>(ctx, contextKey::kOrigin);
}
bool skipConfirmFromContext(const base::Context& ctx) {
  return Read<bool>(ctx, contextKey::kSkipConfirm);
}

}  // namespace quillory::signer
