#pragma once

#include <p11-kit/pkcs11.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace quillory::pkcs11 {

// The standard name of a return value ("CKR_PIN_INCORRECT"), or 0x%08X for one it does not know.
std::string ReturnName(CK_RV rv);

// "pkcs11: <operation>: CKR_..." carrying the return value, which ReturnCode reads back.
base::Error ReturnError(std::string_view operation, CK_RV rv);

// The return value an error of ReturnError carries (through any wrapping); CKR_OK for any other.
CK_RV ReturnCode(const base::Error& err);

}  // namespace quillory::pkcs11
