#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace quillory::messaging {

// A quick reader for the JSON that requests are made of: objects, arrays, strings, true, false
// and null, in UTF-8, nested a few levels deep. Long strings are scanned and copied in runs, not
// byte by byte. It sends `sax` the events that nlohmann's strict parser would send for the same
// text and returns true once the whole text was read and every event accepted. False decides
// nothing: the text may be anything (numbers, a byte-order mark, an error, a refused event), and
// the caller parses it again with nlohmann's parser, whose verdict and error texts stand.
bool ReadCommonJSON(std::string_view text, nlohmann::json_sax<nlohmann::json>& sax);

}  // namespace quillory::messaging
