#pragma once

#include <memory>
#include <string>

#include "base/context.h"

namespace quillory::signer {

// Values the host puts into a request's context for the back-ends. Each returns a new context.
base::Context WithDocumentHint(const base::Context& ctx, std::string hint);
base::Context WithOrigin(const base::Context& ctx, std::string origin);
// Marks a context whose signing the user has already approved (a confirmed batch).
base::Context WithSkipConfirm(const base::Context& ctx);

// What a back-end keeps for the items of one batch (a token session that logged in once for them
// all). The batch's context owns it; it is released with the last copy of that context, when
// the batch is over.
struct BatchState {
  std::shared_ptr<void> held;  // the back-end's own record, closed by its deleter
};
// Gives the context a fresh, empty BatchState for its items to share.
base::Context WithBatchState(const base::Context& ctx);
// The batch's state, or nullptr outside a batch.
BatchState* batchStateFromContext(const base::Context& ctx);

// Readers: the stored value, or "" / false when absent.
std::string documentHintFromContext(const base::Context& ctx);
std::string originFromContext(const base::Context& ctx);
bool skipConfirmFromContext(const base::Context& ctx);

}  // namespace quillory::signer
