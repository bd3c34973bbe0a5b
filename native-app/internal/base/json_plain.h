#pragma once

#include <cstddef>
#include <string_view>

namespace quillory::base {

// How many bytes at the start of `s` stand in a JSON string as themselves: printable ASCII other
// than the quotation mark and the backslash, and with `htmlSafe` also other than < > &. The
// reader and the writer of JSON strings copy such runs whole instead of byte by byte.
std::size_t PlainJSONPrefix(std::string_view s, bool htmlSafe);

}  // namespace quillory::base
