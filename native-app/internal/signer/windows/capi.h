#pragma once

#include "base/bytes.h"
#include "base/error.h"
#include "signer/certinfo.h"
#include "win32/advapi32.h"
#include "x509/certificate.h"

namespace quillory::signer::windows {

// Signs with the RSA key of `cert` held by a CryptoAPI provider (PKCS #1 v1.5, big-endian
// result). The digest must be exactly as long as the hash function's output.
base::Result<base::Bytes> signWithCAPIKey(HCRYPTPROV handle, DWORD keySpec,
                                          const x509::Certificate& cert, base::ByteView digest,
                                          HashAlgorithm hash,
                                          const win32::Advapi32& api = win32::RealAdvapi32());

// For a key of one of Microsoft's legacy RSA providers, which know no SHA-2 hash, the same key
// container opened through the Enhanced RSA and AES provider; the caller releases it. None (an
// empty handle) when the key's own provider is to be used, or when the container cannot be
// opened that way: signing then goes on with the key's own handle.
win32::CryptProv reopenForSHA2(HCRYPTPROV handle,
                               const win32::Advapi32& api = win32::RealAdvapi32());

// CryptSignHashW with a size query first, over a hash object that holds the digest.
base::Result<base::Bytes> capiSignHash(HCRYPTHASH hash, DWORD keySpec,
                                       const win32::Advapi32& api = win32::RealAdvapi32());

}  // namespace quillory::signer::windows
