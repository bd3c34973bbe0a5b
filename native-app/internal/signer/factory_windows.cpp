#include "signer/factory.h"

namespace quillory::signer {

// The store signer is not part of this build yet; the host ends with this text.
base::Result<std::shared_ptr<Signer>> NewPlatformSigner() {
  return base::Fail(base::Error::New("signer: the certificate store signer is not in this build"));
}

}  // namespace quillory::signer
