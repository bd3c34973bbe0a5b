// The listing handler is not part of this build yet: CERT still gets one well-formed response
// with its nonce and a clear message, so the extension is never left waiting.
#include "host.h"

namespace quillory::host {

messaging::Response handleCert(const host&, messaging::Response base) {
  return withError(std::move(base), messaging::kResultNoCertificate,
                   "certificate listing is not available in this host build");
}

}  // namespace quillory::host
