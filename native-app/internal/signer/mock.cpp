#include "signer/mock.h"

#include <openssl/ec.h>
#include <openssl/rand.h>

#include <chrono>

#include "x509/create.h"

namespace quillory::signer {
namespace {

using base::Error;
using base::Fail;

constexpr char TestOrganization[] = "Quillory (certificado de teste - NAO USAR EM PRODUCAO)";
constexpr char EmailProtection[] = "1.3.6.1.5.5.7.3.4";

base::Result<x509::EvpPkeyPtr> GenerateP256Key() {
  x509::EvpPkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return Fail(x509::OpenSSLError("EC key generation failed"));
  return key;
}

std::chrono::sys_seconds Now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

}  // namespace

base::Result<std::shared_ptr<MemorySigner>> NewMemorySigner(const std::string& name) {
  auto key = GenerateP256Key();
  if (!key) return Fail(Error::WithPrefix("signer: generate test key: ", key.error()));

  base::Bytes serial(16);  // uniform in [0, 2^128)
  if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1) {
    return Fail(
        Error::WithPrefix("signer: generate serial: ", x509::OpenSSLError("random source failed")));
  }

  x509::CertificateTemplate tmpl;
  tmpl.serial = std::move(serial);
  tmpl.commonName = name;
  tmpl.organization = {TestOrganization};
  tmpl.notBefore = Now() - std::chrono::hours(1);
  tmpl.notAfter = x509::AddOneCalendarYear(Now());
  tmpl.keyUsage = x509::DigitalSignature | x509::ContentCommitment;
  tmpl.extKeyUsage = {EmailProtection};
  tmpl.basicConstraintsCA = false;

  auto der = x509::CreateCertificate(tmpl, tmpl, key->get(), key->get());
  if (!der) return Fail(Error::WithPrefix("signer: create test certificate: ", der.error()));
  auto leaf = x509::Certificate::Parse(*der);
  if (!leaf) return Fail(Error::WithPrefix("signer: parse test certificate: ", leaf.error()));

  // No message digest is set on the operation, so a digest is signed as given; one longer than
  // the curve order is cut to its leftmost 256 bits by ECDSA itself.
  x509::EvpPkeyCtxPtr signing(EVP_PKEY_CTX_new(key->get(), nullptr));
  const int maxSignature = EVP_PKEY_get_size(key->get());
  if (!signing || EVP_PKEY_sign_init(signing.get()) != 1 || maxSignature <= 0) {
    return Fail(Error::WithPrefix("signer: prepare test key: ",
                                  x509::OpenSSLError("ecdsa: signing set-up failed")));
  }

  Certificate cert{MemoryTestCertID, std::move(*leaf), {}, "A1", ""};
  return std::shared_ptr<MemorySigner>(new MemorySigner(std::move(cert), std::move(signing),
                                                        static_cast<std::size_t>(maxSignature)));
}

base::Result<std::vector<Certificate>> MemorySigner::List(const base::Context&) {
  return std::vector<Certificate>{cert};
}

base::Result<base::Bytes> MemorySigner::Sign(const base::Context&, const std::string& certID,
                                             base::ByteView digest, HashAlgorithm) {
  if (certID != cert.ID) return Fail(ErrCertificateNotFound());
  x509::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_dup(signing.get()));
  base::Bytes signature(maxSignature);
  std::size_t size = signature.size();
  if (!ctx ||
      EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest.data(), digest.size()) != 1) {
    return Fail(x509::OpenSSLError("ecdsa: signing failed"));
  }
  signature.resize(size);
  return signature;
}

}  // namespace quillory::signer
