#include "signer/factory.h"

#include "confirm/confirm.h"
#include "signer/confirming.h"
#include "signer/pkcs11/signer.h"

namespace quillory::signer {

// Nothing is loaded here: the module is loaded at the first listing or signing, so that the
// requests that need no certificate cost nothing more.
base::Result<std::shared_ptr<Signer>> NewPlatformSigner() {
  return WithConfirmation(std::make_shared<pkcs11::TokenSigner>(), confirm::Confirm);
}

}  // namespace quillory::signer
