#include "pkcs11/errors.h"

#include <array>
#include <cstdio>
#include <utility>

namespace quillory::pkcs11 {
namespace {

class returnCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "pkcs11"; }
  std::string message(int value) const override {
    return ReturnName(static_cast<CK_RV>(static_cast<unsigned>(value)));
  }
};

const returnCategory& category() {
  static const returnCategory c;
  return c;
}

#define QUILLORY_CKR(name) \
  std::pair<CK_RV, std::string_view> { name, #name }
constexpr std::array returnNames = {
    QUILLORY_CKR(CKR_OK),
    QUILLORY_CKR(CKR_CANCEL),
    QUILLORY_CKR(CKR_HOST_MEMORY),
    QUILLORY_CKR(CKR_SLOT_ID_INVALID),
    QUILLORY_CKR(CKR_GENERAL_ERROR),
    QUILLORY_CKR(CKR_FUNCTION_FAILED),
    QUILLORY_CKR(CKR_ARGUMENTS_BAD),
    QUILLORY_CKR(CKR_ATTRIBUTE_SENSITIVE),
    QUILLORY_CKR(CKR_ATTRIBUTE_TYPE_INVALID),
    QUILLORY_CKR(CKR_DATA_INVALID),
    QUILLORY_CKR(CKR_DATA_LEN_RANGE),
    QUILLORY_CKR(CKR_DEVICE_ERROR),
    QUILLORY_CKR(CKR_DEVICE_MEMORY),
    QUILLORY_CKR(CKR_DEVICE_REMOVED),
    QUILLORY_CKR(CKR_FUNCTION_CANCELED),
    QUILLORY_CKR(CKR_FUNCTION_NOT_SUPPORTED),
    QUILLORY_CKR(CKR_KEY_HANDLE_INVALID),
    QUILLORY_CKR(CKR_KEY_SIZE_RANGE),
    QUILLORY_CKR(CKR_KEY_TYPE_INCONSISTENT),
    QUILLORY_CKR(CKR_KEY_FUNCTION_NOT_PERMITTED),
    QUILLORY_CKR(CKR_MECHANISM_INVALID),
    QUILLORY_CKR(CKR_MECHANISM_PARAM_INVALID),
    QUILLORY_CKR(CKR_OBJECT_HANDLE_INVALID),
    QUILLORY_CKR(CKR_OPERATION_ACTIVE),
    QUILLORY_CKR(CKR_OPERATION_NOT_INITIALIZED),
    QUILLORY_CKR(CKR_PIN_INCORRECT),
    QUILLORY_CKR(CKR_PIN_INVALID),
    QUILLORY_CKR(CKR_PIN_LEN_RANGE),
    QUILLORY_CKR(CKR_PIN_EXPIRED),
    QUILLORY_CKR(CKR_PIN_LOCKED),
    QUILLORY_CKR(CKR_SESSION_CLOSED),
    QUILLORY_CKR(CKR_SESSION_COUNT),
    QUILLORY_CKR(CKR_SESSION_HANDLE_INVALID),
    QUILLORY_CKR(CKR_SESSION_READ_ONLY),
    QUILLORY_CKR(CKR_TOKEN_NOT_PRESENT),
    QUILLORY_CKR(CKR_TOKEN_NOT_RECOGNIZED),
    QUILLORY_CKR(CKR_USER_ALREADY_LOGGED_IN),
    QUILLORY_CKR(CKR_USER_NOT_LOGGED_IN),
    QUILLORY_CKR(CKR_USER_PIN_NOT_INITIALIZED),
    QUILLORY_CKR(CKR_USER_TYPE_INVALID),
    QUILLORY_CKR(CKR_USER_ANOTHER_ALREADY_LOGGED_IN),
    QUILLORY_CKR(CKR_USER_TOO_MANY_TYPES),
    QUILLORY_CKR(CKR_BUFFER_TOO_SMALL),
    QUILLORY_CKR(CKR_CRYPTOKI_NOT_INITIALIZED),
    QUILLORY_CKR(CKR_CRYPTOKI_ALREADY_INITIALIZED),
};
#undef QUILLORY_CKR

}  // namespace

std::string ReturnName(CK_RV rv) {
  for (const auto& [value, name] : returnNames) {
    if (value == rv) return std::string(name);
  }
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(rv));
  return hex;
}

base::Error ReturnError(std::string_view operation, CK_RV rv) {
  return base::Error::New("pkcs11: " + std::string(operation) + ": " + ReturnName(rv),
                          std::error_code(static_cast<int>(rv), category()));
}

CK_RV ReturnCode(const base::Error& err) {
  const std::error_code code = err.Code();
  if (code.category() != category()) return CKR_OK;
  return static_cast<CK_RV>(static_cast<unsigned>(code.value()));
}

}  // namespace quillory::pkcs11
