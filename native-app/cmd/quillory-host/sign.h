#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "host.h"
#include "messaging/protocol.h"
#include "signer/certinfo.h"

namespace quillory::host {

// "SHA-256", or an empty name, is SHA-256; every other spelling is refused.
base::Result<signer::HashAlgorithm> hashAlgorithmFromName(std::string_view name);

// A digest to sign, as a request gives it.
struct Digest {
  base::Bytes bytes;
  signer::HashAlgorithm hash;
};
// Decodes the base64 digest, maps the algorithm name and requires the digest to be as long as
// that algorithm's digests; the error text is the answer's.
base::Result<Digest> digestFromRequest(std::string_view hash, std::string_view algorithm);

}  // namespace quillory::host
