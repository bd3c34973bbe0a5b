#pragma once

#include <memory>

#include "signer/certinfo.h"
#include "signer/confirm_func.h"

namespace quillory::signer {

// A signer that asks the user, through `confirm`, before every signing it passes on to `inner`.
std::shared_ptr<Signer> WithConfirmation(std::shared_ptr<Signer> inner, ConfirmFunc confirm);

// How the dialog names a certificate: the subject common name of the first certificate `signer`
// lists with this identifier (possibly empty); ErrCertificateNotFound when none has it.
base::Result<std::string> CertificateLabel(Signer& signer, const base::Context& ctx,
                                           const std::string& certID);

}  // namespace quillory::signer
