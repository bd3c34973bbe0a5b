#pragma once

#include "base/bytes.h"
#include "base/error.h"
#include "x509/certificate.h"

namespace quillory::client {

// Checks a signature that a host made over a digest with the certificate's key: DER ECDSA for
// elliptic-curve keys, PKCS #1 v1.5 with SHA-256 for RSA keys.
base::Status VerifyDigestSignature(const x509::Certificate& cert, base::ByteView digest,
                                   base::ByteView signature);

}  // namespace quillory::client
