#pragma once

#include <vector>

#include "base/bytes.h"
#include "x509/certificate.h"

namespace quillory::x509 {

// The certificates of an issuer download: the first PEM block whatever its label, else
// concatenated DER, else PKCS#7 SignedData (BER or DER); anything else gives none.
std::vector<CertificatePtr> ParseBundle(base::ByteView data);

}  // namespace quillory::x509
