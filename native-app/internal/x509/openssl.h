#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace quillory::x509 {

// OpenSSL objects owned by unique_ptr with their free functions.
template <auto Free>
struct OpenSSLDeleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLDeleter<EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSSLDeleter<EVP_PKEY_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSSLDeleter<X509_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSSLDeleter<BN_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, OpenSSLDeleter<X509_NAME_free>>;

// Starts OpenSSL without reading any configuration file: neither the one named by OPENSSL_CONF
// nor the one in the folder compiled into the library, which on Windows is a path that any
// local user may create. Call it first in main, before anything else uses OpenSSL: the first
// initialisation decides for the whole process.
base::Status InitOpenSSL();

// The text of the oldest error in OpenSSL's queue (which is then emptied), or `fallback`.
std::string OpenSSLErrorText(const char* fallback);
// That text as an error.
base::Error OpenSSLError(const char* fallback);

}  // namespace quillory::x509
