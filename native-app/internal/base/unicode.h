#pragma once

#include <string>
#include <string_view>

namespace quillory::base {

// True for the code points Unicode gives the White_Space property.
bool IsSpace(char32_t rune);
// The simple (one code point) lower-case mapping of Unicode; the rune itself when it has none.
char32_t ToLower(char32_t rune);

// `s` without Unicode white space at either end.
std::string_view TrimSpace(std::string_view s);
// `s` with every code point lower-cased by Unicode's simple mapping; bytes that are not valid
// UTF-8 are kept as they are.
std::string ToLower(std::string_view s);

}  // namespace quillory::base
