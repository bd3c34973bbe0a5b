#pragma once

#include <string>
#include <string_view>

namespace quillory::base {

// Appends `s` as a JSON string: quotation mark, backslash and control characters escaped as JSON
// requires; "<", ">", "&", U+2028 and U+2029 as \u escapes, so the text is safe inside HTML;
// every byte that is not valid UTF-8 replaced by U+FFFD.
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace quillory::base
