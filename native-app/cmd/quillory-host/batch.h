#pragma once

// SIGN_BATCH in three steps: every item decoded, one question for the whole batch, then every
// item signed, each failure told in its own item.

#include <string>
#include <vector>

#include "base/error.h"
#include "host.h"
#include "messaging/protocol.h"
#include "sign.h"

namespace quillory::host {

// One item ready to sign, or why it cannot be.
using DecodedItem = base::Result<Digest>;
std::vector<DecodedItem> decodeBatch(const std::vector<messaging::SignBatchItem>& items);

// Asks the user once for the whole batch, naming every item and the certificate as a single
// signing does; an unknown certificate leaves its line out and the signer decides later.
base::Result<bool> confirmBatch(const host& h, const messaging::Request& req);

// Signs the decoded items of an approved batch, in item order.
std::vector<messaging::SignatureItem> signBatch(const host& h, const messaging::Request& req,
                                                const std::vector<DecodedItem>& items);

// Every item's document hint, in item order, empty ones included.
std::vector<std::string> batchHints(const std::vector<messaging::SignBatchItem>& items);

}  // namespace quillory::host
