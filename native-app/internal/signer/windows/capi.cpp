#include "signer/windows/capi.h"

#include <string>

#include "signer/ncrypt_codes.h"
#include "win32/system_error.h"

namespace quillory::signer::windows {

base::Result<base::Bytes> signWithCAPIKey(HCRYPTPROV handle, DWORD keySpec,
                                          const x509::Certificate& cert, base::ByteView digest,
                                          HashAlgorithm hash, const win32::Advapi32& api) {
  if (cert.PublicKeyType() != x509::KeyType::kRSA) {
    return base::Fail(base::Error::New("signer: chave " + keyTypeName(cert) +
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

  HCRYPTHASH created = 0;
  if (!api.CryptCreateHash(handle, *algorithm, 0, 0, &created)) {
    return base::Fail(capiError("CryptCreateHash", win32::LastErrorCode()));
  }
  const win32::CryptHash object(created, api);
  // The digest becomes the hash object's value as it stands; nothing is hashed again.
  if (!api.CryptSetHashParam(object.Get(), HP_HASHVAL, digest.data(), 0)) {
    return base::Fail(capiError("CryptSetHashParam", win32::LastErrorCode()));
  }
  return capiSignHash(object.Get(), keySpec, api);
}

base::Result<base::Bytes> capiSignHash(HCRYPTHASH hash, DWORD keySpec, const win32::Advapi32& api) {
  DWORD size = 0;
  if (!api.CryptSignHashW(hash, keySpec, nullptr, 0, nullptr, &size)) {
    return base::Fail(capiError("CryptSignHash", win32::LastErrorCode()));
  }
  if (size == 0) {
    return base::Fail(base::Error::New("signer: CryptSignHash informou assinatura vazia"));
  }
  base::Bytes signature(size);
  if (!api.CryptSignHashW(hash, keySpec, nullptr, 0, signature.data(), &size)) {
    return base::Fail(capiSignError(win32::LastErrorCode()));
  }
  // CryptoAPI delivers the signature least significant byte first.
  return reverseBytes(
      base::ByteView(signature).first(std::min<std::size_t>(size, signature.size())));
}

}  // namespace quillory::signer::windows
