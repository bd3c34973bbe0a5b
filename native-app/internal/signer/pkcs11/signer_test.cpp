// The token signer's decisions over an in-memory module: what is listed, every CKR_ code as a
// clear error, sessions closed on every way out, the PIN's rules, one login per batch.
#include "signer/pkcs11/signer.h"

#include <gtest/gtest.h>

#include "pkcs11/errors.h"
#include "pkcs11/fake.h"
#include "signer/context.h"
#include "x509/testing.h"

namespace quillory::signer::pkcs11 {
namespace {

using quillory::pkcs11::FakeModule;
using quillory::pkcs11::FakeObject;
using quillory::pkcs11::FakeToken;
namespace xt = x509::testing;

const base::Bytes Digest(32, 0x5A);

x509::CertificatePtr signingCert(const std::string& name, x509::KeyType type,
                                 unsigned usage = x509::DigitalSignature) {
  static const xt::Issuer root = xt::Root("AC Raiz");
  auto tmpl = xt::Leaf(name);
  tmpl.keyUsage = usage;
  auto key = xt::NewKey(type);
  return xt::Issue(tmpl, root, key.get());
}

FakeObject certObject(const x509::CertificatePtr& cert, base::Bytes id) {
  return {.objectClass = CKO_CERTIFICATE, .id = std::move(id), .value = cert->DER()};
}
FakeObject keyObject(base::Bytes id) {
  return {.objectClass = CKO_PRIVATE_KEY, .id = std::move(id)};
}

// The PIN prompt of the tests: answers in turn, the last one again once they run out, "" (or
// none at all) for cancel; records the questions.
struct prompt {
  std::vector<std::string> answers;
  std::vector<confirm::PINRequest> asked;
  PINPrompt Func() {
    return [this](const base::Context&,
                  const confirm::PINRequest& req) -> base::Result<std::optional<base::Secret>> {
      asked.push_back(req);
      if (answers.empty()) return std::optional<base::Secret>();
      const std::string& answer = answers[std::min(asked.size(), answers.size()) - 1];
      if (answer.empty()) return std::optional<base::Secret>();
      base::Secret pin;
      pin.Append(answer);
      return std::optional<base::Secret>(std::move(pin));
    };
  }
};

class TokenSignerTest : public ::testing::Test {
 protected:
  // Made once: an RSA key takes a while.
  static void SetUpTestSuite() {
    ec = signingCert("Ana EC", x509::KeyType::ECDSA);
    rsa = signingCert("Ana RSA", x509::KeyType::RSA, x509::ContentCommitment);
  }
  void SetUp() override {
    FakeToken t;
    t.label = "Meu Token";
    t.objects = {certObject(ec, {1}), keyObject({1}), certObject(rsa, {2}), keyObject({2})};
    module.tokens = {t};
  }
  TokenSigner Signer() {
    return TokenSigner(Module{.load = [this]() -> base::Result<const quillory::pkcs11::Functions*> {
                                return &module.Table();
                              },
                              .askPIN = pin.Func()});
  }
  base::Result<base::Bytes> Sign(const x509::CertificatePtr& cert,
                                 const base::Context& ctx = base::Context::Background()) {
    return Signer().Sign(ctx, FingerprintID(*cert), Digest, HashAlgorithm::SHA256);
  }

  FakeModule module;
  prompt pin{.answers = {"1234"}};
  static inline x509::CertificatePtr ec, rsa;
};

TEST_F(TokenSignerTest, ListsCertificatesWhoseKeyCannotBeRuledOut) {
  auto caTmpl = xt::Authority("AC Intermediaria");
  auto caKey = xt::NewKey(x509::KeyType::ECDSA);
  const auto authority = xt::Issue(caTmpl, xt::Root("R"), caKey.get());
  const auto cipher = signingCert("Cifra", x509::KeyType::ECDSA, x509::KeyEncipherment);
  const auto keyless = signingCert("Sem chave", x509::KeyType::ECDSA);
  FakeToken open;  // no login: its private keys show, and a certificate without one is left out
  open.slot = 2;
  open.label = "Cartao";
  open.slotFlags |= CKF_HW_SLOT;
  open.tokenFlags = CKF_TOKEN_INITIALIZED;
  open.objects = {certObject(keyless, {7}),
                  keyObject({8}),
                  certObject(ec, {9}),
                  keyObject({9}),
                  {.objectClass = CKO_CERTIFICATE, .id = {3}, .value = {0x30, 0x03, 1, 2, 3}}};
  FakeToken uninitialised;
  uninitialised.slot = 3;
  uninitialised.tokenFlags = 0;
  uninitialised.objects = {certObject(rsa, {1})};
  module.tokens[0].objects.push_back(certObject(authority, {3}));
  module.tokens[0].objects.push_back(certObject(cipher, {4}));
  module.tokens.push_back(open);
  module.tokens.push_back(uninitialised);

  auto list = Signer().List(base::Context::Background());
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].ID, FingerprintID(*ec));
  EXPECT_EQ((*list)[0].Kind, "A1");
  EXPECT_EQ((*list)[0].KeyProvider, "Meu Token (Fabricante)");
  EXPECT_EQ((*list)[1].ID, FingerprintID(*rsa));
  EXPECT_EQ((*list)[2].ID, FingerprintID(*ec));
  EXPECT_EQ((*list)[2].Kind, "A3");
  EXPECT_EQ((*list)[2].KeyProvider, "Cartao (Fabricante)");
  EXPECT_TRUE(pin.asked.empty()) << "a listing never asks for the PIN";
  EXPECT_TRUE(module.logins.empty());
  EXPECT_EQ(module.openSessions, 0);
}

TEST_F(TokenSignerTest, SignsRSAOverTheDigestInfoAndECOverTheDigest) {
  module.signatureSize = 256;
  auto r = Sign(rsa);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(module.lastMechanism, CKM_RSA_PKCS);
  auto info = digestInfo(Digest, HashAlgorithm::SHA256);
  ASSERT_TRUE(info);
  EXPECT_EQ(module.lastSignInput, *info);
  EXPECT_EQ(info->size(), 19u + 32u);
  EXPECT_EQ(r->size(), 256u);

  module.signatureSize = 64;
  auto e = Sign(ec);
  ASSERT_TRUE(e) << e.error().Text();
  EXPECT_EQ(module.lastMechanism, CKM_ECDSA);
  EXPECT_EQ(module.lastSignInput, Digest);
  EXPECT_EQ((*e)[0], 0x30) << "r||s comes back as a DER SEQUENCE";
  EXPECT_EQ(module.pinsTried, (std::vector<std::string>{"1234", "1234"}));
  EXPECT_EQ(module.openSessions, 0);
}

TEST_F(TokenSignerTest, EveryFailureIsAClearErrorAndClosesTheSession) {
  const struct {
    const char* function;
    CK_RV rv;
    const char* text;  // the error's text; nullptr: the certificate is not found
  } cases[] = {
      {"C_GetSlotList", CKR_GENERAL_ERROR, "signer: pkcs11: C_GetSlotList: CKR_GENERAL_ERROR"},
      {"C_GetTokenInfo", CKR_TOKEN_NOT_PRESENT, nullptr},
      {"C_OpenSession", CKR_SESSION_COUNT, nullptr},
      {"C_FindObjectsInit", CKR_DEVICE_ERROR, nullptr},
      {"C_FindObjects", CKR_DEVICE_REMOVED, nullptr},
      {"C_Login", CKR_DEVICE_MEMORY, "signer: pkcs11: C_Login: CKR_DEVICE_MEMORY"},
      {"C_Login", CKR_USER_PIN_NOT_INITIALIZED,
       "signer: pkcs11: C_Login: CKR_USER_PIN_NOT_INITIALIZED"},
      {"C_Login", 0x80001234, "signer: pkcs11: C_Login: 0x80001234"},
      {"C_SignInit", CKR_KEY_FUNCTION_NOT_PERMITTED,
       "signer: pkcs11: C_SignInit: CKR_KEY_FUNCTION_NOT_PERMITTED"},
      {"C_Sign", CKR_DEVICE_REMOVED, "signer: pkcs11: C_Sign: CKR_DEVICE_REMOVED"},
  };
  for (const auto& c : cases) {
    module.failures = {{c.function, c.rv}};
    auto r = Sign(ec);
    ASSERT_FALSE(r) << c.function;
    if (c.text == nullptr) {
      EXPECT_TRUE(r.error().Is(ErrCertificateNotFound())) << c.function << ": " << r.error().Text();
    } else {
      EXPECT_EQ(r.error().Text(), c.text) << c.function;
    }
    EXPECT_EQ(module.openSessions, 0) << c.function;
  }
  module.failures = {{"C_GetSlotList", CKR_CRYPTOKI_NOT_INITIALIZED}};
  auto list = Signer().List(base::Context::Background());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Text(), "signer: pkcs11: C_GetSlotList: CKR_CRYPTOKI_NOT_INITIALIZED");
}

TEST_F(TokenSignerTest, AModuleThatDoesNotLoadFailsListingAndSigning) {
  TokenSigner s(Module{.load = []() -> base::Result<const quillory::pkcs11::Functions*> {
    return base::Fail(base::Error::New("pkcs11: load /x/p11-kit-proxy.so: missing"));
  }});
  auto list = s.List(base::Context::Background());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Text(), "signer: pkcs11: load /x/p11-kit-proxy.so: missing");
  EXPECT_FALSE(s.Sign(base::Context::Background(), "x", Digest, HashAlgorithm::SHA256));
}

TEST_F(TokenSignerTest, ATokenRemovedAfterTheListingIsNoCertificate) {
  ASSERT_TRUE(Signer().List(base::Context::Background()));
  module.tokens[0].present = false;
  auto r = Sign(ec);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCertificateNotFound())) << r.error().Text();
  EXPECT_TRUE(pin.asked.empty());
}

TEST_F(TokenSignerTest, PINRules) {
  const struct {
    const char* name;
    CK_FLAGS flags;  // added to the token's
    std::vector<std::string> answers;
    const char* loginFails;  // C_Login answers CKR_PIN_LOCKED when set
    const char* error;       // nullptr: signed
    std::vector<std::string> warnings;
  } cases[] = {
      {"right", 0, {"1234"}, nullptr, nullptr, {""}},
      {"wrong then right", 0, {"0000", "1234"}, nullptr, nullptr, {"", WarnWrongPIN}},
      {"three wrong",
       0,
       {"1", "2", "3", "1234"},
       nullptr,
       "signer: PIN incorreto 3 vezes; nada foi assinado",
       {"", WarnWrongPIN, WarnWrongPIN}},
      {"cancelled", 0, {""}, nullptr, "signer: user cancelled the operation", {""}},
      {"few tries", CKF_USER_PIN_COUNT_LOW, {"1234"}, nullptr, nullptr, {WarnFewTries}},
      {"final try after a wrong one",
       CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW,
       {"0", "1234"},
       nullptr,
       nullptr,
       {WarnFinalTry, std::string(WarnWrongPIN) + "\n" + WarnFinalTry}},
      {"locked before", CKF_USER_PIN_LOCKED, {"1234"}, nullptr, ErrPINLocked().Text().c_str(), {}},
      {"locked by the login", 0, {"1234"}, "locked", ErrPINLocked().Text().c_str(), {""}},
      {"pin pad", CKF_PROTECTED_AUTHENTICATION_PATH, {}, nullptr, nullptr, {}},
  };
  const CK_FLAGS base = module.tokens[0].tokenFlags;
  for (const auto& c : cases) {
    module.tokens[0].tokenFlags = base | c.flags;
    module.failures.clear();
    if (c.loginFails) module.failures = {{"C_Login", CKR_PIN_LOCKED}};
    pin = prompt{.answers = c.answers};
    auto r = Sign(ec);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Text(), c.error) << c.name;
    }
    std::vector<std::string> warnings;
    for (const auto& q : pin.asked) {
      warnings.push_back(q.Warning);
      EXPECT_EQ(q.Token, "Meu Token") << c.name;
      EXPECT_EQ(q.Certificate, "Ana EC") << c.name;
    }
    EXPECT_EQ(warnings, c.warnings) << c.name;
    EXPECT_EQ(module.openSessions, 0) << c.name;
  }
  // Cancel is the sentinel itself, which the host answers as "user_cancelled".
  module.tokens[0].tokenFlags = base;
  pin = prompt{.answers = {""}};
  EXPECT_TRUE(Sign(ec).error().Is(ErrUserCancelled()));
}

TEST_F(TokenSignerTest, AKeyThatAuthenticatesEverySignatureAsksAgainForIt) {
  module.tokens[0].objects[1].alwaysAuthenticate = true;
  pin = prompt{.answers = {"1234", "1234"}};
  ASSERT_TRUE(Sign(ec));
  EXPECT_EQ(module.logins, (std::vector<CK_USER_TYPE>{CKU_USER, CKU_CONTEXT_SPECIFIC}));
}

TEST_F(TokenSignerTest, ABatchLogsInOnceAndClosesItsSessionAtItsEnd) {
  {
    const base::Context batch = WithBatchState(WithSkipConfirm(base::Context::Background()));
    for (int i = 0; i < 3; ++i) {
      auto r = Sign(ec, WithDocumentHint(batch, "doc"));
      EXPECT_TRUE(r) << r.error().Text();
    }
    EXPECT_EQ(pin.asked.size(), 1u);
    EXPECT_EQ(module.openSessions, 1) << "the batch keeps its session";
  }
  EXPECT_EQ(module.openSessions, 0) << "and closes it when the batch is over";

  // A cancelled PIN fails the other items without asking again.
  pin = prompt{.answers = {""}};
  const base::Context batch = WithBatchState(base::Context::Background());
  EXPECT_FALSE(Sign(ec, batch));
  EXPECT_FALSE(Sign(ec, batch));
  EXPECT_EQ(pin.asked.size(), 1u);
}

TEST(PKCS11Errors, NamesAndCodes) {
  EXPECT_EQ(quillory::pkcs11::ReturnName(CKR_PIN_INCORRECT), "CKR_PIN_INCORRECT");
  EXPECT_EQ(quillory::pkcs11::ReturnName(0x12345), "0x00012345");
  const base::Error err =
      base::Error::WithPrefix("signer: ", quillory::pkcs11::ReturnError("C_Login", CKR_PIN_LOCKED));
  EXPECT_EQ(quillory::pkcs11::ReturnCode(err), CKR_PIN_LOCKED);
  EXPECT_EQ(quillory::pkcs11::ReturnCode(base::Error::New("x")), CKR_OK);
}

}  // namespace
}  // namespace quillory::signer::pkcs11
