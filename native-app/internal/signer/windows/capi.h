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

// CryptSignHashW with a size query first, over a hash object that holds the digest.
base::Result<base::Bytes> capiSignHash(HCRYPTHASH hash, DWORD keySpec,
                                       const win32::Advapi32& api = win32::RealAdvapi32());

}  // namespace quillory::signer::windows
