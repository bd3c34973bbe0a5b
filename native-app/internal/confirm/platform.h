#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "confirm/request.h"

namespace quillory::confirm {

inline constexpr char Title[] = "Quillory - Assinatura digital";
// How a batch item without a hint is listed.
inline constexpr char Unnamed[] = "(sem nome)";
// The most code points a hint or the certificate label is shown with.
inline constexpr std::size_t ShownLimit = 100;
inline constexpr std::size_t NoLimit = std::numeric_limits<std::size_t>::max();

// A text from the request as the dialog shows it, on one line: line breaks, control, bidirectional
// and invisible characters, and bytes that are not UTF-8, each become U+FFFD, so that tampering
// stays visible. Longer than `limit` code points, it keeps the first limit - 3 and "...".
std::string shownText(std::string_view text, std::size_t limit);

// The dialog's Portuguese text, lines separated by "\n". The site is shown as scheme, host and
// port; every text from the request passes through shownText, so none can add a line, reorder
// or hide the fixed ones.
std::string buildMessage(const Request& req);

// The dialog's texts end up as NUL-terminated strings, where a NUL would cut them short unseen.
base::Status checkNoNUL(std::string_view text);

// Shows this system's dialog and waits, without a deadline, for the user's answer.
base::Result<bool> confirmPlatform(const base::Context& ctx, const Request& req);

}  // namespace quillory::confirm
