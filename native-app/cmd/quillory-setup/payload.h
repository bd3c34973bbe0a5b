#pragma once

#include "base/bytes.h"

namespace quillory::setup {

// The host executable carried by this setup, byte for byte; empty in a build without it.
base::ByteView embeddedHost();

}  // namespace quillory::setup
