/*
 * Supplies an empty payload, which makes runInstall refuse to install.
 */
#include "payload.h"

namespace quillory::setup {

base::ByteView embeddedHost() { return {}; }

}  // namespace quillory::setup
