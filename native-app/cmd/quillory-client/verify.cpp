#include "verify.h"

#include <openssl/rsa.h>

namespace quillory::client {

base::Status VerifyDigestSignature(const x509::Certificate& cert, base::ByteView digest,
                                   base::ByteView signature) {
  EVP_PKEY* key = X509_get0_pubkey(cert.Native());
  if (key == nullptr) return base::Fail(x509::OpenSSLError("certificate has no usable key"));
  x509::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) {
    return base::Fail(x509::OpenSSLError("cannot verify with this key"));
  }
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
      (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
       EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)) {
    return base::Fail(x509::OpenSSLError("cannot set up RSA verification"));
  }
  if (EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(),
                      digest.size()) != 1) {
    return base::Fail(base::Error::New("signature does not verify: " +
                                       x509::OpenSSLErrorText("wrong signature")));
  }
  return {};
}

}  // namespace quillory::client
