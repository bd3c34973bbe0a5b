#pragma once

#include <string>

#include "signer/windows_api.h"

namespace quillory::signer {

// The name of the provider that holds the certificate's private key, exactly as the store
// records it; empty when the store records none or the record cannot be read.
std::string keyProviderName(PCCERT_CONTEXT context, const crypt32Table& api = realCrypt32());

}  // namespace quillory::signer
