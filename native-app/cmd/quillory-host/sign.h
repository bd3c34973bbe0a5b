#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "host.h"
#include "messaging/protocol.h"
#include "signer/certinfo.h"

namespace quillory::host {

// "SHA-256", or an empty name, is SHA-256; every other spelling is refused.
base::Result<signer::HashAlgorithm> hashAlgorithmFromName(std::string_view name);

// Signs one item of an approved batch; failures are told in the item itself.
messaging::SignatureItem signBatchItem(const host& h, const base::Context& ctx,
                                       const std::string& certID,
                                       const messaging::SignBatchItem& item);

// The items' non-empty document hints, in item order.
std::vector<std::string> batchHints(const std::vector<messaging::SignBatchItem>& items);

}  // namespace quillory::host
