#include "messaging/validate.h"

#include "base/bytes.h"
#include "base/quote.h"
#include "messaging/protocol.h"
#include "messaging/url.h"

namespace quillory::messaging {

using base::Error;
using base::Fail;

const Error& errMissingNonce() {
  static const Error err = Error::New("messaging: request missing nonce");
  return err;
}
const Error& errMissingOrigin() {
  static const Error err = Error::New("messaging: request missing origin");
  return err;
}
const Error& errInvalidOrigin() {
  static const Error err = Error::New(
      "messaging: origin must be an https:// URL (or http://localhost / http://127.0.0.1 in "
      "development)");
  return err;
}
const Error& errNonceTooLong() {
  static const Error err =
      Error::New("messaging: nonce exceeds " + std::to_string(maxNonceSize) + " bytes");
  return err;
}
const Error& errUnknownType() {
  static const Error err = Error::New("messaging: unknown request type");
  return err;
}

namespace {

// Letters, digits, hyphens and dots, at most 253 of them: a DNS name, or an IPv4 address.
bool IsDNSNameOrIPv4(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Four decimal numbers of 0 to 255 separated by dots.
bool IsIPv4(std::string_view s) {
  int parts = 0;
  while (true) {
    std::size_t n = 0;
    int value = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') value = value * 10 + (s[n++] - '0');
    if (n == 0 || n > 3 || value > 255) return false;
    s.remove_prefix(n);
    if (++parts == 4) return s.empty();
    if (s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
  }
}

// An IPv6 address as written between brackets: eight groups of one to four hexadecimal digits,
// "::" once in place of one or more zero groups, the last two groups possibly as an IPv4 address.
bool IsIPv6(std::string_view s) {
  int groups = 0;
  bool elided = false;
  if (s.starts_with("::")) {
    elided = true;
    s.remove_prefix(2);
    if (s.empty()) return true;
  }
  while (true) {
    const std::size_t end = s.find(':');
    const std::string_view group = s.substr(0, end);
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (!IsIPv4(group)) return false;
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4 || !base::HexValue(group)) return false;
    ++groups;
    if (end == std::string_view::npos) break;
    s.remove_prefix(end + 1);
    if (s.starts_with(':')) {  // "::" in the middle or at the end
      if (elided) return false;
      elided = true;
      s.remove_prefix(1);
      if (s.empty()) break;
    } else if (s.empty()) {
      return false;  // a single ":" at the end
    }
  }
  return elided ? groups < 8 : groups == 8;
}

}  // namespace

bool isLocalDevHostname(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1";
}

base::Status validateOrigin(std::string_view origin) {
  auto url = ParseURL(origin);
  if (!url) {
    return Fail(
        Error::Wrap(errInvalidOrigin().Text() + ": " + url.error().Text(), errInvalidOrigin()));
  }
  if (url->host.empty()) return Fail(errInvalidOrigin());
  // A browser writes an origin as scheme, host and port. User information would let
  // "https://bank.example@evil.example" read as the wrong site, and a host of any other form
  // has no business in the dialog.
  if (url->hasUserinfo) return Fail(errInvalidOrigin());
  const bool bracketed = url->host.starts_with('[');
  if (bracketed ? !IsIPv6(url->hostname) : !IsDNSNameOrIPv4(url->hostname)) {
    return Fail(errInvalidOrigin());
  }
  if (url->scheme == "https") return {};
  if (url->scheme == "http" && isLocalDevHostname(url->hostname)) return {};
  return Fail(errInvalidOrigin());
}

base::Status validateBatchItems(const std::vector<SignBatchItem>& items) {
  if (items.empty() || items.size() > maxBatchItems) {
    return Fail(Error::New("messaging: batch must contain 1 to " + std::to_string(maxBatchItems) +
                           " documents"));
  }
  for (const SignBatchItem& item : items) {
    if (item.Hash.empty() || item.HashAlgorithm.empty()) {
      return Fail(Error::New("messaging: each batch item needs hash and hash_algorithm"));
    }
  }
  return {};
}

base::Status Request::Validate() const {
  if (Nonce.empty()) return Fail(errMissingNonce());
  // The nonce comes back in the answer, escaped up to six bytes for one: bounded, it cannot make
  // an answer too large to send.
  if (Nonce.size() > maxNonceSize) return Fail(errNonceTooLong());
  if (!DuplicateMember.empty()) {
    return Fail(Error::New("messaging: member " + base::Quote(DuplicateMember) +
                           " appears more than once"));
  }
  if (Type == TypeVersion) return {};
  if (Type != TypeCert && Type != TypeSign && Type != TypeSignBatch) {
    return Fail(Error::Wrap(errUnknownType().Text() + ": " + base::Quote(Type), errUnknownType()));
  }
  if (Origin.empty()) return Fail(errMissingOrigin());
  if (auto st = validateOrigin(Origin); !st) return st;
  if (Type == TypeSignBatch) return validateBatchItems(Items);
  return {};
}

}  // namespace quillory::messaging
