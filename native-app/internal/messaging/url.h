#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quillory::messaging {

// The parts of a URL reference that origin checks look at.
struct ParsedURL {
  std::string scheme;        // folded to lower case
  std::string host;          // host and port as written, e.g. "example.com:8443" or "[::1]:80"
  std::string hostname;      // host without port or IPv6 brackets
  bool hasUserinfo = false;  // an "@" stood in the authority
};

// A generic URL parser: scheme, optional authority (user information, host, port), path,
// query and fragment. Refuses control characters, bad escapes, bad ports and broken brackets.
base::Result<ParsedURL> ParseURL(std::string_view raw);

}  // namespace quillory::messaging
