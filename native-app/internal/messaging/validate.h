#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "messaging/protocol.h"

namespace quillory::messaging {

// Fixed validation errors, each one value for the whole process.
const base::Error& errMissingNonce();
const base::Error& errMissingOrigin();
const base::Error& errInvalidOrigin();
const base::Error& errUnknownType();
// "messaging: nonce exceeds 1024 bytes"
const base::Error& errNonceTooLong();

// True exactly for "localhost" and "127.0.0.1".
bool isLocalDevHostname(std::string_view host);
// An https URL, or http on a local development host; without user information, and with a host
// that is a DNS name, an IPv4 address or an IPv6 address in brackets.
base::Status validateOrigin(std::string_view origin);
// 1 to maxBatchItems entries, each with a hash and an algorithm name.
base::Status validateBatchItems(const std::vector<SignBatchItem>& items);

}  // namespace quillory::messaging
