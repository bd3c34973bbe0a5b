/* The floor of the signing memory benchmark: the least a program that signs with OpenSSL can do,
 * make a P-256 key and sign one digest, linked like the host. Its peak resident memory is what
 * OpenSSL's own start-up costs before the host's work begins. */
#include <openssl/ec.h>
#include <openssl/evp.h>

int main(void) {
  static const unsigned char digest[32] = {0x5A};
  unsigned char signature[80];
  size_t length = sizeof signature;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key, NULL) : NULL;
  const int ok = ctx && EVP_PKEY_sign_init(ctx) == 1 &&
                 EVP_PKEY_sign(ctx, signature, &length, digest, sizeof digest) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok ? 0 : 1;
}
