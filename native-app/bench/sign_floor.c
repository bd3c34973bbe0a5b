/* The floor of the signing benchmarks: the least a program that signs with OpenSSL can do, make
 * a P-256 key and sign a digest (COUNT times, default once), linked like the host. Its peak
 * resident memory is what OpenSSL's own start-up costs before the host's work begins; its time
 * for many signatures is the whole-program floor of a session of SIGN requests. */
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const long count = argc > 1 ? strtol(argv[1], NULL, 10) : 1;
  static const unsigned char digest[32] = {0x5A};
  unsigned char signature[80];
  size_t length = sizeof signature;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  int ok = key != NULL;
  for (long i = 0; ok && i < count; ++i) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, NULL);
    length = sizeof signature;
    ok = ctx && EVP_PKEY_sign_init(ctx) == 1 &&
         EVP_PKEY_sign(ctx, signature, &length, digest, sizeof digest) == 1;
    EVP_PKEY_CTX_free(ctx);
  }
  EVP_PKEY_free(key);
  return ok ? 0 : 1;
}
