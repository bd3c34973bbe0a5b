#pragma once

#include <openssl/evp.h>

#include "base/bytes.h"
#include "base/error.h"
#include "signer/certinfo.h"
#include "signer/windows_api.h"

namespace quillory::signer {

// Signs with a CNG key: ECDSA keys (the result in DER) or RSA keys with PKCS #1 v1.5; the
// certificate's public key decides which.
base::Result<base::Bytes> signWithNCryptKey(NCRYPT_KEY_HANDLE handle, const EVP_PKEY* publicKey,
                                            base::ByteView digest, HashAlgorithm hash,
                                            const ncryptTable& api = realNcrypt());

// NCryptSignHash with a size query first; `padding` may be null.
base::Result<base::Bytes> ncryptSignHash(NCRYPT_KEY_HANDLE handle, void* padding,
                                         base::ByteView digest, DWORD flags,
                                         const ncryptTable& api = realNcrypt());

}  // namespace quillory::signer
