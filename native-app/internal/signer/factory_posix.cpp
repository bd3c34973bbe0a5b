#include "signer/factory.h"

namespace quillory::signer {

base::Result<std::shared_ptr<Signer>> NewPlatformSigner() {
  return base::Fail(
      base::Error::New("signer: the Windows certificate store is not available on this system"));
}

}  // namespace quillory::signer
