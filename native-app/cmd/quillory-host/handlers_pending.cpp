// Answers for the request kinds whose handlers this build does not carry yet: one well-formed
// response each, with the nonce and a clear message, so the extension is never left waiting.
#include "host.h"

namespace quillory::host {

using messaging::Request;
using messaging::Response;

Response handleCert(const host&, Response base) {
  return withError(std::move(base), messaging::kResultNoCertificate,
                   "certificate listing is not available in this host build");
}

Response handleSign(const host&, const Request&, Response base) {
  return withError(std::move(base), messaging::kResultSigningFailed,
                   "signing is not available in this host build");
}

Response handleSignBatch(const host&, const Request&, Response base) {
  return withError(std::move(base), messaging::kResultSigningFailed,
                   "batch signing is not available in this host build");
}

}  // namespace quillory::host
