/*
 * Makes keys, templates, names and small authorities for tests. Leaf and Authority supply
 * templates, NewKey the keys, and Issue creates a certificate and parses it back, so issued
 * certificates pass through both the writer and the parser. Root and Intermediate combine these
 * into an Issuer that can sign further certificates. Failures are recorded on the running test
 * instead of being returned as errors.
 */
#include "x509/testing.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "base/utf8.h"

namespace quillory::x509::testing {

using namespace std::chrono;

EvpPkeyPtr NewKey(KeyType type) {
  EVP_PKEY* key = nullptr;
  switch (type) {
    case KeyType::RSA:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
      break;
    case KeyType::RSAPSS: {
      EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr));
      // If a step fails, key stays null and the check after the switch reports it.
      if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
          EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) == 1) {
        EVP_PKEY_keygen(ctx.get(), &key);
      }
      break;
    }
    case KeyType::Ed25519:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
    default:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  }
  EXPECT_NE(key, nullptr) << OpenSSLErrorText("key generation failed");
  return EvpPkeyPtr(key);
}

CertificateTemplate Leaf(std::string commonName) {
  CertificateTemplate t;
  t.serial.resize(8);
  RAND_bytes(t.serial.data(), static_cast<int>(t.serial.size()));
  // Clears the top bit, so the eight bytes are a non-negative number and need no padding byte in
  // DER.
  t.serial[0] &= 0x7F;
  t.commonName = std::move(commonName);
  t.notBefore = sys_days{2025y / January / 1};
  t.notAfter = sys_days{2026y / January / 31} + 23h + 59min + 59s;
  return t;
}

CertificateTemplate Authority(std::string commonName) {
  CertificateTemplate t = Leaf(std::move(commonName));
  t.basicConstraintsCA = true;
  t.keyUsage = KeyCertSign | CRLSign;
  return t;
}

base::Bytes NameDER(const std::vector<Attribute>& attributes) {
  X509NamePtr name(X509_NAME_new());
  for (const Attribute& a : attributes) {
    std::string bytes = a.value;
    // BMPString holds two big-endian bytes per character, so "ab" becomes 00 61 00 62.
    if (a.tag == V_ASN1_BMPSTRING) {
      bytes.clear();
      for (char16_t u : base::ToUTF16(a.value)) {
        bytes += static_cast<char>(u >> 8);
        bytes += static_cast<char>(u & 0xFF);
      }
    }
    // With a plain string tag OpenSSL stores the bytes as given under that tag, which lets tests
    // choose the encoding and use empty values.
    EXPECT_EQ(X509_NAME_add_entry_by_txt(name.get(), a.type.c_str(), a.tag,
                                         reinterpret_cast<const unsigned char*>(bytes.data()),
                                         static_cast<int>(bytes.size()), -1, 0),
              1)
        << a.type;
  }
  unsigned char* der = nullptr;
  const int n = i2d_X509_NAME(name.get(), &der);
  // A failed encoding returns a negative size; max turns it into an empty range.
  base::Bytes out(der, der + std::max(n, 0));
  OPENSSL_free(der);
  return out;
}

// `key` is the subject's own key and supplies the public half; the signature is made with the
// parent's key. The parent's certificate is not read, which lets Root pass itself in before it has
// one.
CertificatePtr Issue(const CertificateTemplate& subject, const Issuer& parent, EVP_PKEY* key) {
  auto der = CreateCertificate(subject, parent.tmpl, key, parent.key.get());
  EXPECT_TRUE(der.has_value()) << der.error().Text();
  if (!der) return nullptr;
  auto cert = Certificate::Parse(*der);
  EXPECT_TRUE(cert.has_value()) << cert.error().Text();
  return cert ? *cert : nullptr;
}

Issuer Root(std::string commonName, KeyType type) {
  Issuer root{Authority(std::move(commonName)), NewKey(type), nullptr};
  // Subject and parent are the same template and key, which makes the certificate self-signed.
  root.cert = Issue(root.tmpl, root, root.key.get());
  return root;
}

Issuer Intermediate(std::string commonName, const Issuer& parent, KeyType type) {
  Issuer mid{Authority(std::move(commonName)), NewKey(type), nullptr};
  // The parent signs, while mid's own key goes into the certificate, so mid can sign the next
  // level down.
  mid.cert = Issue(mid.tmpl, parent, mid.key.get());
  return mid;
}

}  // namespace quillory::x509::testing
