#pragma once

#include <string>
#include <string_view>

namespace quillory::base {

// Quotes text the way Go's %q does: double quotes around it; backslash escapes for the quote,
// the backslash and non-printable characters; \xNN for each byte that is not valid UTF-8.
std::string Quote(std::string_view s);

// Whether a code point counts as printable for Quote (letters, marks, numbers, punctuation,
// symbols and the ASCII space).
bool IsPrintable(char32_t rune);

}  // namespace quillory::base
