#include "signer/windows/cng.h"

#include <bcrypt.h>

#include "base/utf8.h"
#include "signer/ncrypt_codes.h"

namespace quillory::signer::windows {

base::Result<base::Bytes> signWithNCryptKey(NCRYPT_KEY_HANDLE handle, const x509::Certificate& cert,
                                            base::ByteView digest, HashAlgorithm hash,
                                            const win32::Ncrypt& api) {
  const x509::KeyType type = cert.PublicKeyType();
  if (type == x509::KeyType::ECDSA) {
    // The curve's size and the hash function play no part: CNG signs the digest as given.
    auto raw = ncryptSignHash(handle, nullptr, digest, 0, api);
    if (!raw) return base::Fail(raw.error());
    return ecdsaRawToDER(*raw);
  }
  if (type == x509::KeyType::RSA) {
    auto name = cngHashAlgorithm(hash);
    if (!name) return base::Fail(name.error());
    // The provider builds the DigestInfo for the named hash; the signature comes big-endian.
    std::u16string algID = base::ToUTF16(*name);
    BCRYPT_PKCS1_PADDING_INFO padding{reinterpret_cast<LPCWSTR>(algID.c_str())};
    return ncryptSignHash(handle, &padding, digest, NCRYPT_PAD_PKCS1_FLAG, api);
  }
  return base::Fail(
      base::Error::New("signer: tipo de chave " + keyTypeName(cert) + " nao suportado"));
}

base::Result<base::Bytes> ncryptSignHash(NCRYPT_KEY_HANDLE handle, void* padding,
                                         base::ByteView digest, DWORD flags,
                                         const win32::Ncrypt& api) {
  if (digest.empty()) return base::Fail(base::Error::New("signer: digest vazio"));
  // The call's input is not written to; its prototype just lacks the const.
  auto* hash = const_cast<PBYTE>(digest.data());
  const auto hashSize = static_cast<DWORD>(digest.size());
  DWORD size = 0;
  if (auto err = ncryptError(
          api.NCryptSignHash(handle, padding, hash, hashSize, nullptr, 0, &size, flags));
      !err) {
    return base::Fail(err.error());
  }
  if (size == 0) {
    return base::Fail(base::Error::New("signer: NCryptSignHash informou assinatura vazia"));
  }
  base::Bytes signature(size);
  if (auto err = ncryptError(api.NCryptSignHash(handle, padding, hash, hashSize, signature.data(),
                                                size, &size, flags));
      !err) {
    return base::Fail(err.error());
  }
  signature.resize(std::min<std::size_t>(size, signature.size()));
  return signature;
}

}  // namespace quillory::signer::windows
