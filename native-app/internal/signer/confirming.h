#pragma once

#include <memory>

#include "signer/certinfo.h"
#include "signer/confirm_func.h"

namespace quillory::signer {

// A signer that asks the user, through `confirm`, before every signing it passes on to `inner`.
std::shared_ptr<Signer> WithConfirmation(std::shared_ptr<Signer> inner, ConfirmFunc confirm);

}  // namespace quillory::signer
