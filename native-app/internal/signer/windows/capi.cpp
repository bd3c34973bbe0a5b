#include "signer/windows/capi.h"

#include <algorithm>
#include <optional>
#include <string>

#include "signer/capi_provider.h"
#include "signer/ncrypt_codes.h"
#include "win32/system_error.h"

namespace quillory::signer::windows {
namespace {

// A provider parameter that is a NUL-terminated CHAR string (PP_NAME, PP_CONTAINER).
std::optional<std::string> provText(HCRYPTPROV handle, DWORD param, const win32::Advapi32& api) {
  DWORD size = 0;
  if (!api.CryptGetProvParam(handle, param, nullptr, &size, 0) || size == 0) return std::nullopt;
  std::string text(size, '\0');
  if (!api.CryptGetProvParam(handle, param, reinterpret_cast<BYTE*>(text.data()), &size, 0)) {
    return std::nullopt;
  }
  text.resize(std::min<std::size_t>(size, text.size()));
  return text.substr(0, text.find('\0'));
}

// A provider parameter that is a DWORD (PP_PROVTYPE, PP_KEYSET_TYPE).
std::optional<DWORD> provNumber(HCRYPTPROV handle, DWORD param, const win32::Advapi32& api) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (!api.CryptGetProvParam(handle, param, reinterpret_cast<BYTE*>(&value), &size, 0)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

win32::CryptProv reopenForSHA2(HCRYPTPROV handle, const win32::Advapi32& api) {
  const auto name = provText(handle, PP_NAME, api);
  const auto type = provNumber(handle, PP_PROVTYPE, api);
  if (!name || !type) return {};
  const CAPIProvider key{*name, *type};
  const CAPIProvider use = CAPISigningProvider(key);
  if (use == key) return {};
  const auto container = provText(handle, PP_CONTAINER, api);
  if (!container) return {};
  // A key of the machine's key sets is looked for there again.
  const DWORD keyset = provNumber(handle, PP_KEYSET_TYPE, api).value_or(0) & CRYPT_MACHINE_KEYSET;
  HCRYPTPROV reopened = 0;
  if (!api.CryptAcquireContextA(&reopened, container->c_str(), use.Name.c_str(), use.Type,
                                keyset)) {
    return {};
  }
  return win32::CryptProv(reopened, api);
}

base::Result<base::Bytes> signWithCAPIKey(HCRYPTPROV handle, DWORD keySpec,
                                          const x509::Certificate& cert, base::ByteView digest,
                                          HashAlgorithm hash, const win32::Advapi32& api) {
  if (cert.PublicKeyType() != x509::KeyType::RSA) {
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

  // Released after the hash object, which is destroyed first.
  const win32::CryptProv sha2 = reopenForSHA2(handle, api);
  HCRYPTHASH created = 0;
  if (!api.CryptCreateHash(sha2 ? sha2.Get() : handle, *algorithm, 0, 0, &created)) {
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
