#include "signer/capi_provider.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"

namespace quillory::signer {
namespace {

// MS_DEF_PROV, MS_STRONG_PROV and MS_ENHANCED_PROV, lower case. Microsoft's smart card provider
// is also of type PROV_RSA_FULL, but its keys live on the card and it knows SHA-2 itself.
constexpr std::array<std::string_view, 3> legacyRSAProviders = {
    "microsoft base cryptographic provider v1.0",
    "microsoft strong cryptographic provider",
    "microsoft enhanced cryptographic provider v1.0",
};

}  // namespace

CAPIProvider CAPISigningProvider(const CAPIProvider& key) {
  if (key.Type == provRSAFull &&
      std::ranges::find(legacyRSAProviders, base::ToLower(key.Name)) != legacyRSAProviders.end()) {
    return {std::string(enhancedRSAAESProvider), provRSAAES};
  }
  return key;
}

}  // namespace quillory::signer
