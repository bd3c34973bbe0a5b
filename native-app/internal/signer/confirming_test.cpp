#include "signer/confirming.h"

#include <gtest/gtest.h>

#include <optional>

#include "signer/context.h"
#include "x509/create.h"

namespace quillory::signer {
namespace {

using base::Bytes;
using base::Error;

x509::CertificatePtr MakeCert(const std::string& commonName) {
  x509::EvpPkeyPtr key(EVP_EC_gen("P-256"));
  x509::CertificateTemplate t{.serial = {1},
                              .commonName = commonName,
                              .organization = {"Org"},
                              .notBefore = std::chrono::sys_days{std::chrono::January / 1 / 2025},
                              .notAfter = std::chrono::sys_days{std::chrono::January / 1 / 2026}};
  auto der = x509::CreateCertificate(t, t, key.get(), key.get());
  EXPECT_TRUE(der) << der.error().Text();
  return *x509::Certificate::Parse(*der);
}

// Records every call in order; lists and signs as told.
class RecordingSigner final : public Signer {
 public:
  base::Result<std::vector<Certificate>> List(const base::Context&) override {
    calls.push_back("List");
    return list;
  }
  base::Result<Bytes> Sign(const base::Context& ctx, const std::string& certID,
                           base::ByteView digest, HashAlgorithm hash) override {
    calls.push_back("Sign " + certID);
    signedHint = documentHintFromContext(ctx);
    signedDigest.assign(digest.begin(), digest.end());
    signedHash = hash;
    return sign;
  }
  base::Result<std::vector<Certificate>> list;
  base::Result<Bytes> sign = Bytes{0x30, 0x01};
  std::vector<std::string> calls;
  std::string signedHint;
  Bytes signedDigest;
  HashAlgorithm signedHash{};
};

class ConfirmingSignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    asked.clear();
    answer = true;
    inner = std::make_shared<RecordingSigner>();
    inner->list = std::vector<Certificate>{{.ID = "other", .Leaf = MakeCert("Outra Pessoa")},
                                           {.ID = "maria", .Leaf = MakeCert("Maria da Silva")},
                                           {.ID = "no-cn", .Leaf = MakeCert("")},
                                           {.ID = "maria", .Leaf = MakeCert("Segunda Maria")}};
    signer = WithConfirmation(inner, [this](const base::Context& ctx, const confirm::Request& r) {
      inner->calls.push_back("Confirm");
      asked.push_back(r);
      EXPECT_EQ(documentHintFromContext(ctx), r.DocumentHint);
      return answer;
    });
  }
  base::Context Ctx() const {
    return WithOrigin(WithDocumentHint(base::Context::Background(), "contrato.pdf"),
                      "https://app.example.com");
  }

  std::shared_ptr<RecordingSigner> inner;
  std::shared_ptr<Signer> signer;
  base::Result<bool> answer = true;
  std::vector<confirm::Request> asked;
};

TEST_F(ConfirmingSignerTest, AsksWithTheLabelThenSigns) {
  const struct {
    const char* certID;
    std::optional<Error> listError;
    const char* label;
  } cases[] = {
      {"maria", std::nullopt, "Maria da Silva"},  // the first matching record names it
      {"no-cn", std::nullopt, ""},                // no common name: no certificate line
      {"unknown", std::nullopt, ""},              // not listed: asked anyway, inner decides
      {"maria", Error::New("signer: store closed"), ""},
  };
  for (const auto& c : cases) {
    SetUp();
    if (c.listError) inner->list = base::Fail(*c.listError);
    const Bytes digest(32, 0xAB);
    auto sig = signer->Sign(Ctx(), c.certID, digest, HashAlgorithm::SHA256);
    ASSERT_TRUE(sig) << sig.error().Text();
    EXPECT_EQ(*sig, (Bytes{0x30, 0x01}));
    EXPECT_EQ(inner->calls,
              (std::vector<std::string>{"List", "Confirm", std::string("Sign ") + c.certID}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].CertificateLabel, c.label) << c.certID;
    EXPECT_EQ(asked[0].DocumentHint, "contrato.pdf");
    EXPECT_EQ(asked[0].Origin, "https://app.example.com");
    EXPECT_TRUE(asked[0].DocumentHints.empty());
    EXPECT_EQ(inner->signedDigest, digest);
    EXPECT_EQ(inner->signedHint, "contrato.pdf");
  }
}

TEST_F(ConfirmingSignerTest, RefusalsAndFailuresNeverReachTheInnerSigner) {
  const Error dialogFailed = Error::New("confirm: MessageBoxW: access denied");
  const struct {
    base::Result<bool> answer;
    const char* text;
  } cases[] = {
      {false, "signer: user cancelled the operation"},
      {base::Fail(dialogFailed),
       "signer: show confirmation dialog: confirm: MessageBoxW: access denied"},
  };
  for (const auto& c : cases) {
    SetUp();
    answer = c.answer;
    auto sig = signer->Sign(Ctx(), "maria", Bytes(32), HashAlgorithm::SHA256);
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error().Text(), c.text);
    if (c.answer) {
      EXPECT_TRUE(sig.error().SameAs(ErrUserCancelled()));
    } else {
      EXPECT_TRUE(sig.error().Is(dialogFailed));
    }
    EXPECT_EQ(inner->calls, (std::vector<std::string>{"List", "Confirm"}));
  }
}

TEST_F(ConfirmingSignerTest, InnerResultsPassUnchanged) {
  for (const Error& innerErr : {ErrCertificateNotFound(), ErrUserCancelled(),
                                Error::New("signer: NCryptSignHash: 0x80090016")}) {
    SetUp();
    inner->sign = base::Fail(innerErr);
    auto sig = signer->Sign(Ctx(), "unknown", Bytes(32), HashAlgorithm::SHA256);
    ASSERT_FALSE(sig);
    EXPECT_TRUE(sig.error().SameAs(innerErr)) << sig.error().Text();
  }
}

TEST_F(ConfirmingSignerTest, ApprovedBatchItemsSkipListingAndDialog) {
  inner->sign = base::Fail(ErrCertificateNotFound());
  auto sig = signer->Sign(WithSkipConfirm(Ctx()), "x", Bytes(32), HashAlgorithm::SHA512);
  ASSERT_FALSE(sig);
  EXPECT_TRUE(sig.error().SameAs(ErrCertificateNotFound()));
  EXPECT_EQ(inner->calls, (std::vector<std::string>{"Sign x"}));
  EXPECT_EQ(inner->signedHash, HashAlgorithm::SHA512);
}

TEST_F(ConfirmingSignerTest, ListingPassesThroughWithoutAsking) {
  auto list = signer->List(Ctx());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  for (std::size_t i = 0; i < list->size(); ++i) {
    EXPECT_EQ((*list)[i].ID, (*inner->list)[i].ID);
    EXPECT_EQ((*list)[i].Leaf, (*inner->list)[i].Leaf);
  }
  EXPECT_EQ(inner->calls, (std::vector<std::string>{"List"}));

  const Error failed = Error::New("signer: store closed");
  inner->list = base::Fail(failed);
  auto none = signer->List(Ctx());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().SameAs(failed));
}

}  // namespace
}  // namespace quillory::signer
