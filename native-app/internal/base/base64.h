#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace quillory::base {

// Standard alphabet with "=" padding (RFC 4648 section 4), no line breaks.
std::string Base64Encode(ByteView data);

// Strict decoding: padding required, nothing outside the alphabet, the unused bits of the last
// symbol zero (only the encoder's own form is accepted), except that carriage returns and line
// feeds are skipped wherever they stand.
Result<Bytes> Base64Decode(std::string_view text);

}  // namespace quillory::base
