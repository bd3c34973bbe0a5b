#pragma once

#include <string>

#include "base/context.h"

namespace quillory::signer {

// Values the host puts into a request's context for the back-ends. Each returns a new context.
base::Context WithDocumentHint(const base::Context& ctx, std::string hint);
base::Context WithOrigin(const base::Context& ctx, std::string origin);
// Marks a context whose signing the user has already approved (a confirmed batch).
base::Context WithSkipConfirm(const base::Context& ctx);

// Readers: the stored value, or "" / false when absent.
std::string documentHintFromContext(const base::Context& ctx);
std::string originFromContext(const base::Context& ctx);
bool skipConfirmFromContext(const base::Context& ctx);

}  // namespace quillory::signer
