#pragma once

// Which CryptoAPI provider signs with a key, decided without Windows: Microsoft's oldest RSA
// providers know no SHA-2 hash, but the Enhanced RSA and AES provider reads the same key
// containers and does.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillory::signer {

inline constexpr std::uint32_t provRSAFull = 1;  // PROV_RSA_FULL
inline constexpr std::uint32_t provRSAAES = 24;  // PROV_RSA_AES
inline constexpr std::string_view enhancedRSAAESProvider =
    "Microsoft Enhanced RSA and AES Cryptographic Provider";

// A CryptoAPI provider: its name and its type.
struct CAPIProvider {
  std::string Name;
  std::uint32_t Type = 0;
  bool operator==(const CAPIProvider&) const = default;
};

// The provider to hash and sign with for a key held by `key`: the Enhanced RSA and AES provider
// for Microsoft's base, strong and enhanced RSA providers of type PROV_RSA_FULL (names compared
// without regard to case, as Windows looks providers up); `key` itself for any other.
CAPIProvider CAPISigningProvider(const CAPIProvider& key);

}  // namespace quillory::signer
