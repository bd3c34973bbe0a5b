#pragma once

#include <openssl/evp.h>

#include "base/bytes.h"
#include "base/error.h"
#include "signer/certinfo.h"
#include "signer/windows_api.h"

namespace quillory::signer {

// Signs with an RSA key held by a CryptoAPI provider (PKCS #1 v1.5, big-endian result). The
// digest must be exactly as long as the hash function's output.
base::Result<base::Bytes> signWithCAPIKey(HCRYPTPROV handle, DWORD keySpec,
                                          const EVP_PKEY* publicKey, base::ByteView digest,
                                          HashAlgorithm hash,
                                          const advapi32Table& api = realAdvapi32());

// CryptSignHashW with a size query first, over a hash object that holds the digest.
base::Result<base::Bytes> capiSignHash(HCRYPTHASH hash, DWORD keySpec,
                                       const advapi32Table& api = realAdvapi32());

}  // namespace quillory::signer
