#pragma once

#include "base/context.h"
#include "base/error.h"
#include "confirm/request.h"

namespace quillory::confirm {

// Shows the Portuguese confirmation dialog and waits for the user: true for OK, false for
// Cancel. No deadline: the user may leave it open.
base::Result<bool> Confirm(const base::Context& ctx, const Request& req);

}  // namespace quillory::confirm
