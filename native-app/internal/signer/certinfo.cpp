#include "signer/certinfo.h"

namespace quillory::signer {

const base::Error& ErrCertificateNotFound() {
  static const base::Error err = base::Error::New("signer: certificate not found");
  return err;
}

const base::Error& ErrUserCancelled() {
  static const base::Error err = base::Error::New("signer: user cancelled the operation");
  return err;
}

std::string FingerprintID(const x509::Certificate& cert) {
  return base::HexLower(x509::SHA256(cert.DER()));
}

}  // namespace quillory::signer
