#include "signer/mock.h"

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/x509v3.h>

#include <chrono>

#include "x509/create.h"

namespace quillory::signer {
namespace {

using namespace std::chrono;

std::string NameEntry(const X509_NAME* name, int nid) {
  const int i = X509_NAME_get_index_by_NID(name, nid, -1);
  if (i < 0) return "";
  const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     ASN1_STRING_length(s));
}

sys_seconds ToTime(const ASN1_TIME* t) {
  struct tm tm {};
  EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
  return sys_days{year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday} + hours{tm.tm_hour} +
         minutes{tm.tm_min} + seconds{tm.tm_sec};
}

bool Verifies(const x509::Certificate& cert, base::ByteView digest, base::ByteView sig) {
  EVP_PKEY* pub = X509_get0_pubkey(cert.Native());
  x509::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(pub, nullptr));
  return EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
}

class MemorySignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start = floor<seconds>(system_clock::now());
    auto s = NewMemorySigner("Quillory Test Signer");
    ASSERT_TRUE(s) << s.error().Text();
    signer = *s;
  }
  sys_seconds start;
  std::shared_ptr<MemorySigner> signer;
};

TEST_F(MemorySignerTest, ListsOneSelfSignedTestCertificate) {
  auto list = signer->List(base::Context::Background());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const Certificate& c = list->front();
  EXPECT_EQ(c.ID, "memory-test-cert");
  EXPECT_EQ(c.Kind, "A1");
  EXPECT_EQ(c.KeyProvider, "");
  EXPECT_TRUE(c.Chain.empty());

  X509* x = const_cast<X509*>(c.Leaf->Native());
  EXPECT_EQ(NameEntry(X509_get_subject_name(x), NID_commonName), "Quillory Test Signer");
  EXPECT_EQ(NameEntry(X509_get_subject_name(x), NID_organizationName),
            "Quillory (certificado de teste - NAO USAR EM PRODUCAO)");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);
  EXPECT_EQ(X509_verify(x, X509_get0_pubkey(x)), 1);  // self-signed
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(x)), 256);
  EXPECT_EQ(X509_get_signature_nid(x), NID_ecdsa_with_SHA256);

  EXPECT_EQ(X509_get_key_usage(x),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION));
  EXPECT_EQ(X509_get_extended_key_usage(x), static_cast<uint32_t>(XKU_SMIME));
  EXPECT_EQ(X509_check_ca(x), 0);
  EXPECT_NE(X509_get_extension_flags(x) & EXFLAG_BCONS, 0u);

  const sys_seconds notBefore = ToTime(X509_get0_notBefore(x));
  const sys_seconds notAfter = ToTime(X509_get0_notAfter(x));
  EXPECT_LE(abs(notBefore - (start - hours{1})), seconds{5});
  EXPECT_LE(abs(notAfter - x509::AddOneCalendarYear(start)), seconds{5});

  // Each listing hands out a copy of the record sharing the one parsed certificate.
  auto again = signer->List(base::Context::Background());
  EXPECT_EQ(again->front().Leaf.get(), c.Leaf.get());
}

TEST_F(MemorySignerTest, SignaturesVerifyAndDiffer) {
  const base::Bytes digest = x509::SHA256(base::AsBytes("document"));
  auto a =
      signer->Sign(base::Context::Background(), "memory-test-cert", digest, HashAlgorithm::SHA256);
  auto b =
      signer->Sign(base::Context::Background(), "memory-test-cert", digest, HashAlgorithm::SHA256);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);  // randomised ECDSA
  auto leaf = signer->List(base::Context::Background())->front().Leaf;
  EXPECT_TRUE(Verifies(*leaf, digest, *a));
  EXPECT_TRUE(Verifies(*leaf, digest, *b));
  EXPECT_FALSE(Verifies(*leaf, x509::SHA256(base::AsBytes("other")), *a));

  // A DER SEQUENCE of two INTEGERs.
  const unsigned char* p = a->data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(a->size()));
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(p, a->data() + a->size());
  ECDSA_SIG_free(sig);

  // Longer digests are cut to the curve size; empty ones are signed too.
  const base::Bytes longDigest(64, 0xAB);
  auto l = signer->Sign(base::Context::Background(), "memory-test-cert", longDigest,
                        HashAlgorithm::SHA512);
  ASSERT_TRUE(l);
  EXPECT_TRUE(Verifies(*leaf, base::ByteView(longDigest).first(32), *l));
}

TEST_F(MemorySignerTest, UnknownIdentifiersAreNotFound) {
  for (const std::string& id : std::vector<std::string>{
           "MEMORY-TEST-CERT", "", std::string(64, 'a'), "memory-test-cert "}) {
    auto got =
        signer->Sign(base::Context::Background(), id, base::Bytes(32), HashAlgorithm::SHA256);
    ASSERT_FALSE(got) << id;
    EXPECT_TRUE(got.error().SameAs(ErrCertificateNotFound()));
    EXPECT_EQ(got.error().Text(), "signer: certificate not found");
  }
}

TEST_F(MemorySignerTest, FingerprintIDIsSHA256OfTheDER) {
  const auto leaf = signer->List(base::Context::Background())->front().Leaf;
  const std::string id = FingerprintID(*leaf);
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(id, base::HexLower(x509::SHA256(leaf->DER())));
  // Another certificate (another key and serial) gets another identifier.
  auto other = NewMemorySigner("Quillory Test Signer");
  EXPECT_NE(FingerprintID(*(*other)->List(base::Context::Background())->front().Leaf), id);
  // The known vector: SHA-256 of "abc".
  EXPECT_EQ(base::HexLower(x509::SHA256(base::AsBytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace quillory::signer
