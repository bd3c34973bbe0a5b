#include "signer/context.h"

#include <any>

namespace quillory::signer {
namespace {

// The keys are the addresses of these objects: no other package can name them.
enum class contextKey : int { DocumentHint = 0, Origin = 1, SkipConfirm = 2, Batch = 3 };
constexpr contextKey Keys[] = {contextKey::DocumentHint, contextKey::Origin,
                               contextKey::SkipConfirm, contextKey::Batch};

base::Context::Key KeyOf(contextKey k) { return &Keys[static_cast<int>(k)]; }

template <class T>
T Read(const base::Context& ctx, contextKey k) {
  const std::any* value = ctx.Value(KeyOf(k));
  if (value == nullptr) return T{};
  const T* typed = std::any_cast<T>(value);
  return typed ? *typed : T{};
}

}  // namespace

base::Context WithDocumentHint(const base::Context& ctx, std::string hint) {
  return ctx.WithValue(KeyOf(contextKey::DocumentHint), std::move(hint));
}
base::Context WithOrigin(const base::Context& ctx, std::string origin) {
  return ctx.WithValue(KeyOf(contextKey::Origin), std::move(origin));
}
base::Context WithSkipConfirm(const base::Context& ctx) {
  return ctx.WithValue(KeyOf(contextKey::SkipConfirm), true);
}

base::Context WithBatchState(const base::Context& ctx) {
  return ctx.WithValue(KeyOf(contextKey::Batch), std::make_shared<BatchState>());
}
BatchState* batchStateFromContext(const base::Context& ctx) {
  return Read<std::shared_ptr<BatchState>>(ctx, contextKey::Batch).get();
}

std::string documentHintFromContext(const base::Context& ctx) {
  return Read<std::string>(ctx, contextKey::DocumentHint);
}
std::string originFromContext(const base::Context& ctx) {
  return Read<std::string>(ctx, contextKey::Origin);
}
bool skipConfirmFromContext(const base::Context& ctx) {
  return Read<bool>(ctx, contextKey::SkipConfirm);
}

}  // namespace quillory::signer
