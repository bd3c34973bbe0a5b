#include "messaging/validate.h"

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
const Error& errUnknownType() {
  static const Error err = Error::New("messaging: unknown request type");
  return err;
}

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
  if (Type == kTypeVersion) return {};
  if (Type != kTypeCert && Type != kTypeSign && Type != kTypeSignBatch) {
    return Fail(Error::Wrap(errUnknownType().Text() + ": " + base::Quote(Type), errUnknownType()));
  }
  if (Origin.empty()) return Fail(errMissingOrigin());
  if (auto st = validateOrigin(Origin); !st) return st;
  if (Type == kTypeSignBatch) return validateBatchItems(Items);
  return {};
}

}  // namespace quillory::messaging
