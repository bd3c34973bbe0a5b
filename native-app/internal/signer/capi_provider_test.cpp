#include "signer/capi_provider.h"

#include <gtest/gtest.h>

namespace quillory::signer {
namespace {

TEST(CAPISigningProvider, MicrosoftLegacyRSAProvidersGiveWayToEnhancedRSAAndAES) {
  const CAPIProvider aes{"Microsoft Enhanced RSA and AES Cryptographic Provider", provRSAAES};
  const struct {
    CAPIProvider key;
    bool replaced;
  } cases[] = {
      {{"Microsoft Base Cryptographic Provider v1.0", provRSAFull}, true},
      {{"Microsoft Strong Cryptographic Provider", provRSAFull}, true},
      {{"Microsoft Enhanced Cryptographic Provider v1.0", provRSAFull}, true},
      {{"MICROSOFT ENHANCED CRYPTOGRAPHIC PROVIDER V1.0", provRSAFull}, true},
      // Already the provider that knows SHA-2.
      {aes, false},
      // The same names with another type are not those providers.
      {{"Microsoft Enhanced Cryptographic Provider v1.0", provRSAAES}, false},
      {{"Microsoft Strong Cryptographic Provider", 12}, false},  // PROV_RSA_SCHANNEL
      // Other providers of type PROV_RSA_FULL: smart cards and vendors, used as they are.
      {{"Microsoft Base Smart Card Crypto Provider", provRSAFull}, false},
      {{"Microsoft RSA SChannel Cryptographic Provider", 12}, false},
      {{"Vendor Token CSP", provRSAFull}, false},
      {{" Microsoft Strong Cryptographic Provider", provRSAFull}, false},
      {{"", provRSAFull}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CAPISigningProvider(c.key), c.replaced ? aes : c.key)
        << c.key.Name << " " << c.key.Type;
  }
}

}  // namespace
}  // namespace quillory::signer
