#include "messaging/url.h"

#include <cctype>

#include "base/quote.h"

namespace quillory::messaging {
namespace {

using base::Error;
using base::Fail;

base::Status ParseFailure(std::string_view raw, std::string_view reason) {
  return Fail(Error::New("parse " + base::Quote(raw) + ": " + std::string(reason)));
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool ValidEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool ValidPort(std::string_view port) {  // ":digits" or ":" or empty
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

base::Result<ParsedURL> ParseURL(std::string_view raw) {
  for (char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      return Fail(ParseFailure(raw, "net/url: invalid control character in URL").error());
    }
  }
  std::string_view rest = raw.substr(0, raw.find('#'));
  ParsedURL url;

  // Scheme: a letter, then letters, digits, "+", "-" or ".", up to the first ":".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (i > 0 &&
        (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail(ParseFailure(raw, "missing protocol scheme").error());
      for (char s : rest.substr(0, i)) {
        url.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
      }
      rest.remove_prefix(i + 1);
    }
    break;
  }
  rest = rest.substr(0, rest.find('?'));

  if (!rest.starts_with("//")) {
    // Without a scheme, a colon in the first segment would read as one.
    if (url.scheme.empty()) {
      const std::string_view first = rest.substr(0, rest.find('/'));
      if (first.find(':') != std::string_view::npos) {
        return Fail(ParseFailure(raw, "first path segment in URL cannot contain colon").error());
      }
    }
    return url;  // no authority: opaque or path-only reference
  }
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find('/'));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (!ValidEscapes(authority.substr(0, at))) {
      return Fail(ParseFailure(raw, "invalid userinfo").error());
    }
    authority.remove_prefix(at + 1);
    url.hasUserinfo = true;
  }

  std::string_view host = authority;
  std::string_view hostname;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) {
      return Fail(ParseFailure(raw, "missing ']' in host").error());
    }
    const std::string_view port = host.substr(close + 1);
    if (!ValidPort(port)) {
      return Fail(ParseFailure(raw, "invalid port " + base::Quote(port) + " after host").error());
    }
    hostname = host.substr(1, close - 1);
  } else {
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
      const std::string_view port = host.substr(colon);
      if (!ValidPort(port)) {
        return Fail(ParseFailure(raw, "invalid port " + base::Quote(port) + " after host").error());
      }
      hostname = host.substr(0, colon);
    } else {
      hostname = host;
    }
  }
  if (!ValidEscapes(host)) return Fail(ParseFailure(raw, "invalid URL escape in host").error());
  url.host = std::string(host);
  url.hostname = std::string(hostname);
  return url;
}

}  // namespace quillory::messaging
