#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/secret.h"

namespace quillory::confirm {

// Runs the zenity found on PATH with `args` (after the program's name), without a shell and
// never on the host's own standard streams, which carry the browser protocol. With `answer`, what
// zenity prints goes through a pipe into it (a PIN: never on a command line or in the
// environment); otherwise its output goes to /dev/null. zenity is killed when the calling thread's
// process ends, however it ends, so that no dialog outlives the host. The exit status, or an
// error whose text starts with "confirm: ".
base::Result<int> runZenity(std::vector<std::string> args, base::Secret* answer = nullptr);

}  // namespace quillory::confirm
