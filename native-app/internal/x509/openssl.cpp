/*
 * Starts OpenSSL without a configuration file and turns entries of its error queue into error
 * text.
 */
#include "x509/openssl.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace quillory::x509 {

base::Status InitOpenSSL() {
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1)
    return base::Fail(OpenSSLError("x509: OpenSSL initialisation failed"));
  return {};
}

std::string OpenSSLErrorText(const char* fallback) {
  // Takes the oldest entry; the rest are cleared so that they cannot be reported for a later,
  // unrelated failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

base::Error OpenSSLError(const char* fallback) {
  return base::Error::New(OpenSSLErrorText(fallback));
}

}  // namespace quillory::x509
