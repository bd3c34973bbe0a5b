#pragma once

#include "base/bytes.h"
#include "base/error.h"
#include "signer/certinfo.h"
#include "win32/ncrypt.h"
#include "x509/certificate.h"

namespace quillory::signer::windows {

// Signs with the CNG key of `cert`: ECDSA keys (the result in DER) or RSA keys with PKCS #1
// v1.5; the certificate's public key decides which.
base::Result<base::Bytes> signWithNCryptKey(NCRYPT_KEY_HANDLE handle, const x509::Certificate& cert,
                                            base::ByteView digest, HashAlgorithm hash,
                                            const win32::Ncrypt& api = win32::RealNcrypt());

// NCryptSignHash with a size query first; `padding` may be null.
base::Result<base::Bytes> ncryptSignHash(NCRYPT_KEY_HANDLE handle, void* padding,
                                         base::ByteView digest, DWORD flags,
                                         const win32::Ncrypt& api = win32::RealNcrypt());

}  // namespace quillory::signer::windows
