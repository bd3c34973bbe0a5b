#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "confirm/request.h"

namespace quillory::confirm {

inline constexpr char kTitle[] = "Quillory - Assinatura digital";

// The dialog's Portuguese text, lines separated by "\n". The request's texts are inserted exactly
// as given: no escaping, trimming or shortening.
std::string buildMessage(const Request& req);

// The dialog's texts end up as NUL-terminated strings, where a NUL would cut them short unseen.
base::Status checkNoNUL(std::string_view text);

// Shows this system's dialog and waits, without a deadline, for the user's answer.
base::Result<bool> confirmPlatform(const base::Context& ctx, const Request& req);

}  // namespace quillory::confirm
