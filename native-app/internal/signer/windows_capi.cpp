#include "signer/windows_capi.h"

#include <string>

#include "signer/ncrypt_codes.h"

namespace quillory::signer {
namespace {

// Destroys the hash object on every way out.
class hashGuard {
 public:
  hashGuard(HCRYPTHASH hash, const advapi32Table& api) : hash_(hash), api_(api) {}
  hashGuard(const hashGuard&) = delete;
  hashGuard& operator=(const hashGuard&) = delete;
  ~hashGuard() { api_.CryptDestroyHash(hash_); }

 private:
  HCRYPTHASH hash_;
  const advapi32Table& api_;
};

}  // namespace

base::Result<base::Bytes> signWithCAPIKey(HCRYPTPROV handle, DWORD keySpec,
                                          const EVP_PKEY* publicKey, base::ByteView digest,
                                          HashAlgorithm hash, const advapi32Table& api) {
  if (publicKey == nullptr || EVP_PKEY_get_base_id(publicKey) != EVP_PKEY_RSA) {
    return base::Fail(base::Error::New("signer: chave " + keyTypeName(publicKey) +
                                       " em provedor CryptoAPI nao suportada"));
  }
  if (digest.empty()) return base::Fail(base::Error::New("signer: digest vazio"));
  auto algorithm = capiHashAlgID(hash);
  if (!algorithm) return base::Fail(algorithm.error());
  // The provider takes the hash value without its length and reads exactly the hash function's
  // size from it: a shorter digest would be read past its end, a longer one cut.
  if (digest.size() != hashDigestSize(hash)) {
    return base::Fail(base::Error::New("signer: digest com tamanho invalido para " +
                                       hashName(hash) + " (" + std::to_string(digest.size()) +
                                       " bytes, esperados " + std::to_string(hashDigestSize(hash)) +
                                       ")"));
  }

  HCRYPTHASH object = 0;
  if (!api.CryptCreateHash(handle, *algorithm, 0, 0, &object)) {
    return base::Fail(capiError("CryptCreateHash", lastWindowsError()));
  }
  hashGuard guard(object, api);
  // The digest becomes the hash object's value as it stands; nothing is hashed again.
  if (!api.CryptSetHashParam(object, HP_HASHVAL, digest.data(), 0)) {
    return base::Fail(capiError("CryptSetHashParam", lastWindowsError()));
  }
  return capiSignHash(object, keySpec, api);
}

base::Result<base::Bytes> capiSignHash(HCRYPTHASH hash, DWORD keySpec, const advapi32Table& api) {
  DWORD size = 0;
  if (!api.CryptSignHashW(hash, keySpec, nullptr, 0, nullptr, &size)) {
    return base::Fail(capiError("CryptSignHash", lastWindowsError()));
  }
  if (size == 0) {
    return base::Fail(base::Error::New("signer: CryptSignHash informou assinatura vazia"));
  }
  base::Bytes signature(size);
  if (!api.CryptSignHashW(hash, keySpec, nullptr, 0, signature.data(), &size)) {
    return base::Fail(capiSignError(lastWindowsError()));
  }
  // CryptoAPI delivers the signature least significant byte first.
  return reverseBytes(
      base::ByteView(signature).first(std::min<std::size_t>(size, signature.size())));
}

}  // namespace quillory::signer
