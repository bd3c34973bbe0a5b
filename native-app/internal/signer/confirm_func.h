#pragma once

#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "confirm/request.h"

namespace quillory::signer {

// Asks the user to allow an operation: true when allowed, false when declined.
using ConfirmFunc =
    std::function<base::Result<bool>(const base::Context&, const confirm::Request&)>;

}  // namespace quillory::signer
