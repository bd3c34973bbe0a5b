#include "signer/key_provider.h"

#include <gtest/gtest.h>

#include <chrono>

#include "signer/ncrypt_codes.h"
#include "x509/create.h"

namespace quillory::signer {
namespace {

using namespace std::chrono;

constexpr char ServerAuth[] = "1.3.6.1.5.5.7.3.1";
constexpr char ClientAuth[] = "1.3.6.1.5.5.7.3.2";
constexpr char CodeSigning[] = "1.3.6.1.5.5.7.3.3";
constexpr char Email[] = "1.3.6.1.5.5.7.3.4";
constexpr char TimeStamping[] = "1.3.6.1.5.5.7.3.8";
constexpr char AnyEKU[] = "2.5.29.37.0";
constexpr char DocumentSigning[] = "1.3.6.1.5.5.7.3.36";
constexpr char MicrosoftDocument[] = "1.3.6.1.4.1.311.10.3.12";
constexpr char Adobe[] = "1.2.840.113583.1.1.5";

struct CertCase {
  const char* name;
  unsigned keyUsage;
  std::vector<std::string> eku;
  std::optional<bool> ca;
  bool expired;
  bool signing;
};

x509::CertificatePtr Make(const CertCase& c, EVP_PKEY* key) {
  x509::CertificateTemplate t;
  t.serial = {0x01};
  t.commonName = c.name;
  const auto now = floor<seconds>(system_clock::now());
  t.notBefore = c.expired ? now - days(400) : now - hours(1);
  t.notAfter = c.expired ? now - days(30) : now + days(30);
  t.keyUsage = c.keyUsage;
  t.extKeyUsage = c.eku;
  t.basicConstraintsCA = c.ca;
  auto der = x509::CreateCertificate(t, t, key, key);
  EXPECT_TRUE(der) << der.error().Text();
  auto cert = x509::Certificate::Parse(*der);
  EXPECT_TRUE(cert) << cert.error().Text();
  return *cert;
}

TEST(IsSigningCertificate, NeedsEndEntitySignatureKeyUsageAndADocumentPurpose) {
  using enum x509::KeyUsageBit;
  const CertCase cases[] = {
      {"ds, no eku", DigitalSignature, {}, false, false, true},
      {"ds, no basic constraints", DigitalSignature, {}, std::nullopt, false, true},
      {"nonRepudiation only", ContentCommitment, {}, std::nullopt, false, true},
      {"CA with ds", DigitalSignature | KeyCertSign, {}, true, false, false},
      {"no key usage", 0, {Email}, false, false, false},
      {"keyEncipherment only", KeyEncipherment, {Email}, false, false, false},
      {"server auth only", DigitalSignature, {ServerAuth}, false, false, false},
      {"server and client auth", DigitalSignature, {ServerAuth, ClientAuth}, false, false, true},
      {"email", DigitalSignature, {Email}, false, false, true},
      {"any", DigitalSignature, {AnyEKU}, false, false, true},
      {"code signing and RFC 9336",
       DigitalSignature,
       {CodeSigning, DocumentSigning},
       false,
       false,
       true},
      {"Microsoft document", DigitalSignature, {MicrosoftDocument}, false, false, true},
      {"Adobe only", ContentCommitment, {Adobe}, false, false, true},
      {"longer than an entry", DigitalSignature, {"1.3.6.1.5.5.7.3.36.1"}, false, false, false},
      {"shorter than an entry", DigitalSignature, {"1.2.840.113583.1.1"}, false, false, false},
      {"code signing and time stamping",
       DigitalSignature,
       {CodeSigning, TimeStamping},
       false,
       false,
       false},
      {"expired", DigitalSignature, {Email}, false, true, true},
  };
  x509::EvpPkeyPtr key(EVP_EC_gen("P-256"));
  ASSERT_TRUE(key);
  for (const CertCase& c : cases) {
    const x509::CertificatePtr cert = Make(c, key.get());
    ASSERT_TRUE(cert);
    EXPECT_EQ(IsSigningCertificate(*cert), c.signing) << c.name;
  }
}

TEST(SigningFitness, ReasonsInTheOrderTheListingDecides) {
  using enum x509::KeyUsageBit;
  const struct {
    const char* name;
    CertCase cert;
    bool keyRecorded;
    Verdict want;
  } cases[] = {
      {"fit", {"a", DigitalSignature, {Email}, false, false}, true, {}},
      {"no key before anything else",
       {"b", KeyCertSign, {ServerAuth}, true, false},
       false,
       {Fitness::NoPrivateKey}},
      {"CA before key usage",
       {"c", KeyCertSign, {ServerAuth}, true, false},
       true,
       {Fitness::CertificateAuthority}},
      {"key usage before extended key usage",
       {"d", KeyEncipherment, {ServerAuth}, false, false},
       true,
       {Fitness::NoSignatureKeyUsage}},
      {"extended key usage",
       {"e", DigitalSignature, {ServerAuth}, false, false},
       true,
       {Fitness::ExtKeyUsageExcludes}},
      {"only nonRepudiation, no basic constraints",
       {"f", ContentCommitment, {}, std::nullopt, false},
       true,
       {}},
      {"expired is fit", {"h", DigitalSignature, {Email}, false, true}, true, {}},
  };
  x509::EvpPkeyPtr key(EVP_EC_gen("P-256"));
  for (const auto& c : cases) {
    const x509::CertificatePtr cert = Make(c.cert, key.get());
    ASSERT_TRUE(cert);
    const Verdict got = SigningFitness(*cert, c.keyRecorded);
    EXPECT_EQ(got, c.want) << c.name << ": " << FitnessName(got.reason);
  }
}

TEST(KeyOpenTrouble, CodesByWhatTheyMean) {
  const struct {
    std::uint32_t code;
    KeyOpenTrouble want;
  } cases[] = {
      {0, KeyOpenTrouble::None},
      {0x80090022, KeyOpenTrouble::None},  // NTE_SILENT_CONTEXT: a PIN will be asked at signing
      {0x8010000C, KeyOpenTrouble::NotConnected},  // SCARD_E_NO_SMARTCARD
      {0x80100069, KeyOpenTrouble::NotConnected},  // SCARD_W_REMOVED_CARD
      {0x8010002E, KeyOpenTrouble::NotConnected},  // SCARD_E_NO_READERS_AVAILABLE
      {0x8009001E, KeyOpenTrouble::NoProvider},    // NTE_PROV_DLL_NOT_FOUND
      {0x80090017, KeyOpenTrouble::NoProvider},    // NTE_PROV_TYPE_NOT_DEF
      {0x80090016, KeyOpenTrouble::KeyNotFound},   // NTE_BAD_KEYSET
      {0x8009000D, KeyOpenTrouble::KeyNotFound},   // NTE_NO_KEY
      {0x80070005, KeyOpenTrouble::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyOpenTrouble(c.code), c.want) << hexCode(c.code);
  }
  EXPECT_EQ(KeyOpenTroubleName(KeyOpenTrouble::NotConnected), "not_connected");
}

TEST(KindFromKeyProvider, SoftwareProvidersByUnicodeTrimAndCaseAreA1) {
  const struct {
    std::string_view name, kind;
  } cases[] = {
      {"", "A1"},
      {" \t\u3000 ", "A1"},
      {"Microsoft Software Key Storage Provider", "A1"},
      {"  MICROSOFT SOFTWARE KEY STORAGE PROVIDER\n", "A1"},
      {"\u00A0Microsoft Platform Crypto Provider\u2003", "A1"},
      {"Microsoft Passport Key Storage Provider", "A1"},
      {"Microsoft Enhanced RSA and AES Cryptographic Provider", "A1"},
      {"Microsoft Enhanced Cryptographic Provider v1.0", "A1"},
      {"Microsoft Base Cryptographic Provider v1.0", "A1"},
      {"Microsoft Strong Cryptographic Provider", "A1"},
      {"Microsoft RSA SChannel Cryptographic Provider", "A1"},
      {"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider", "A1"},
      {"Microsoft Base DSS and Diffie-Hellman Cryptographic Provider", "A1"},
      {"Microsoft Base DSS Cryptographic Provider", "A1"},
      {"Microsoft DH SChannel Cryptographic Provider", "A1"},
      // The Kelvin sign lower-cases to "k" by Unicode rules only.
      {"Microsoft Software \u212Aey Storage Provider", "A1"},
      {"Microsoft Smart Card Key Storage Provider", "A3"},
      {"SafeSign Standard Cryptographic Service Provider", "A3"},
      {"Microsoft Software Key Storage Provider 2", "A3"},
      {"Microsoft\u00A0Software Key Storage Provider", "A3"},
      {"\u200BMicrosoft Software Key Storage Provider", "A3"},
  };
  for (const auto& c : cases) EXPECT_EQ(kindFromKeyProvider(c.name), c.kind) << c.name;
}

}  // namespace
}  // namespace quillory::signer
