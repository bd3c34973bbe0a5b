#pragma once

#include <string>

#include "win32/crypt32.h"

namespace quillory::signer::windows {

// The name of the provider that holds the certificate's private key, exactly as the store
// records it; empty when the store records none or the record cannot be read.
std::string keyProviderName(PCCERT_CONTEXT context,
                            const win32::Crypt32& api = win32::RealCrypt32());

}  // namespace quillory::signer::windows
