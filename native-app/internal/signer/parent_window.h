#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillory::signer {

// The browser window handle from the arguments after the program name: the first argument that
// begins with "--parent-window=" decides, and its value must be a plain unsigned decimal number
// of at most 64 bits. 0 when there is no such argument or its value does not read.
std::uintptr_t parentWindowFromArgs(std::span<const std::string> args);

#ifdef _WIN32
// The process's arguments after the program name, as the C runtime splits the command line.
std::vector<std::string> commandLineArgs();
#endif

}  // namespace quillory::signer
