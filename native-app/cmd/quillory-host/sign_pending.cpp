// The signing handlers are not part of this build yet: SIGN and SIGN_BATCH still get one
// well-formed response with their nonce and a clear message.
#include "host.h"

namespace quillory::host {

using messaging::Request;
using messaging::Response;

Response handleSign(const host&, const Request&, Response base) {
  return withError(std::move(base), messaging::kResultSigningFailed,
                   "signing is not available in this host build");
}

Response handleSignBatch(const host&, const Request&, Response base) {
  return withError(std::move(base), messaging::kResultSigningFailed,
                   "batch signing is not available in this host build");
}

}  // namespace quillory::host
