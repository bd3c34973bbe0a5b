#include "signer/windows/provider_name.h"

#include <cstdint>
#include <vector>

#include "base/utf8.h"

namespace quillory::signer::windows {

std::string keyProviderName(PCCERT_CONTEXT context, const win32::Crypt32& api) {
  DWORD size = 0;
  if (!api.CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) ||
      size < sizeof(CRYPT_KEY_PROV_INFO)) {
    return "";
  }
  // Whole 8-byte words: the record holds pointers into the same buffer.
  std::vector<std::uint64_t> buffer((size + 7) / 8);
  if (!api.CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(),
                                             &size) ||
      size < sizeof(CRYPT_KEY_PROV_INFO)) {
    return "";
  }
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  if (info->pwszProvName == nullptr) return "";
  return base::FromUTF16(reinterpret_cast<const char16_t*>(info->pwszProvName));
}

}  // namespace quillory::signer::windows
