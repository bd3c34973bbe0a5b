#pragma once

#include <string_view>

#include "base/io.h"

namespace quillory::base {

// The process's standard streams, unbuffered and binary-clean: bytes pass unchanged in both
// directions (no newline translation, no end-of-file character).
Reader& StandardInput();
Writer& StandardOutput();
Writer& StandardError();

// Ends the process with status 1 after one line on standard error: the local date and time as
// 2025/03/14 09:26:53, a space, the message and a line feed.
[[noreturn]] void Fatal(std::string_view message);

// The fatal line's text, without writing it, for a given local time.
std::string FatalLine(std::string_view message, const struct tm& localTime);

}  // namespace quillory::base
