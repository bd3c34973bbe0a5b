#pragma once

#include <memory>

#include "base/error.h"
#include "signer/certinfo.h"

namespace quillory::signer {

// The signer of the platform: on Windows the current user's certificate store behind the
// confirmation dialog; elsewhere there is no such store and this fails.
base::Result<std::shared_ptr<Signer>> NewPlatformSigner();

}  // namespace quillory::signer
