#include "signer/factory.h"

#include "confirm/confirm.h"
#include "signer/confirming.h"
#include "signer/parent_window.h"
#include "signer/windows/store.h"

namespace quillory::signer {

base::Result<std::shared_ptr<Signer>> NewPlatformSigner() {
  const std::uintptr_t parentWindow = parentWindowFromArgs(commandLineArgs());
  return WithConfirmation(windows::NewWindowsStoreSigner(parentWindow), confirm::Confirm);
}

}  // namespace quillory::signer
