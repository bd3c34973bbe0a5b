#include "signer/confirming.h"

#include <gtest/gtest.h>

#include <optional>

#include "signer/context.h"
#include "x509/create.h"

namespace quillory::signer {
namespace {

using base::Bytes;
using base::Error;

x509::CertificatePtr MakeCert(const std::string& common_name) {
  x509::EvpPkeyPtr key(EVP_EC_gen("P-256"));
  x509::CertificateTemplate t{.serial = {1},
                              .common_name = common_name,
                              .organization = {"Org"},
                              .not_before = std::chrono::sys_days{std::chrono::January / 1 / 2025},
                              .not_after = std::chrono::sys_days{std::chrono::January / 1 / 2026}};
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
    signed_hint = documentHintFromContext(ctx);
    signed_digest.assign(digest.begin(), digest.end());
    signed_hash = hash;
    return sign;
  }
  base::Result<std::vector<Certificate>> list;
  base::Result<Bytes> sign = Bytes{0x30, 0x01};
  std::vector<std::string> calls;
  std::string signed_hint;
  Bytes signed_digest;
  HashAlgorithm signed_hash{};
};

class ConfirmingSignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    asked_.clear();
    answer_ = true;
    inner_ = std::make_shared<RecordingSigner>();
    inner_->list = std::vector<Certificate>{{.ID = "other", .Leaf = MakeCert("Outra Pessoa")},
                                            {.ID = "maria", .Leaf = MakeCert("Maria da Silva")},
                                            {.ID = "no-cn", .Leaf = MakeCert("")},
                                            {.ID = "maria", .Leaf = MakeCert("Segunda Maria")}};
    signer_ = WithConfirmation(inner_, [this](const base::Context& ctx, const confirm::Request& r) {
      inner_->calls.push_back("Confirm");
      asked_.push_back(r);
      EXPECT_EQ(documentHintFromContext(ctx), r.DocumentHint);
      return answer_;
    });
  }
  base::Context Ctx() const {
    return WithOrigin(WithDocumentHint(base::Context::Background(), "contrato.pdf"),
                      "https://app.example.com");
  }

  std::shared_ptr<RecordingSigner> inner_;
  std::shared_ptr<Signer> signer_;
  base::Result<bool> answer_ = true;
  std::vector<confirm::Request> asked_;
};

TEST_F(ConfirmingSignerTest, AsksWithTheLabelThenSigns) {
  const struct {
    const char* certID;
    std::optional<Error> list_error;
    const char* label;
  } cases[] = {
      {"maria", std::nullopt, "Maria da Silva"},  // the first matching record names it
      {"no-cn", std::nullopt, ""},                // no common name: no certificate line
      {"unknown", std::nullopt, ""},              // not listed: asked anyway, inner decides
      {"maria", Error::New("signer: store closed"), ""},
  };
  for (const auto& c : cases) {
    SetUp();
    if (c.list_error) inner_->list = base::Fail(*c.list_error);
    const Bytes digest(32, 0xAB);
    auto sig = signer_->Sign(Ctx(), c.certID, digest, HashAlgorithm::SHA256);
    ASSERT_TRUE(sig) << sig.error().Text();
    EXPECT_EQ(*sig, (Bytes{0x30, 0x01}));
    EXPECT_EQ(inner_->calls,
              (std::vector<std::string>{"List", "Confirm", std::string("Sign ") + c.certID}));
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].CertificateLabel, c.label) << c.certID;
    EXPECT_EQ(asked_[0].DocumentHint, "contrato.pdf");
    EXPECT_EQ(asked_[0].Origin, "https://app.example.com");
    EXPECT_TRUE(asked_[0].DocumentHints.empty());
    EXPECT_EQ(inner_->signed_digest, digest);
    EXPECT_EQ(inner_->signed_hint, "contrato.pdf");
  }
}

TEST_F(ConfirmingSignerTest, RefusalsAndFailuresNeverReachTheInnerSigner) {
  const Error dialog_failed = Error::New("confirm: MessageBoxW: access denied");
  const struct {
    base::Result<bool> answer;
    const char* text;
  } cases[] = {
      {false, "signer: user cancelled the operation"},
      {base::Fail(dialog_failed),
       "signer: show confirmation dialog: confirm: MessageBoxW: access denied"},
  };
  for (const auto& c : cases) {
    SetUp();
    answer_ = c.answer;
    auto sig = signer_->Sign(Ctx(), "maria", Bytes(32), HashAlgorithm::SHA256);
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error().Text(), c.text);
    if (c.answer) {
      EXPECT_TRUE(sig.error().SameAs(ErrUserCancelled()));
    } else {
      EXPECT_TRUE(sig.error().Is(dialog_failed));
    }
    EXPECT_EQ(inner_->calls, (std::vector<std::string>{"List", "Confirm"}));
  }
}

TEST_F(ConfirmingSignerTest, InnerResultsPassUnchanged) {
  for (const Error& inner_err : {ErrCertificateNotFound(), ErrUserCancelled(),
                                 Error::New("signer: NCryptSignHash: 0x80090016")}) {
    SetUp();
    inner_->sign = base::Fail(inner_err);
    auto sig = signer_->Sign(Ctx(), "unknown", Bytes(32), HashAlgorithm::SHA256);
    ASSERT_FALSE(sig);
    EXPECT_TRUE(sig.error().SameAs(inner_err)) << sig.error().Text();
  }
}

TEST_F(ConfirmingSignerTest, ApprovedBatchItemsSkipListingAndDialog) {
  inner_->sign = base::Fail(ErrCertificateNotFound());
  auto sig = signer_->Sign(WithSkipConfirm(Ctx()), "x", Bytes(32), HashAlgorithm::SHA512);
  ASSERT_FALSE(sig);
  EXPECT_TRUE(sig.error().SameAs(ErrCertificateNotFound()));
  EXPECT_EQ(inner_->calls, (std::vector<std::string>{"Sign x"}));
  EXPECT_EQ(inner_->signed_hash, HashAlgorithm::SHA512);
}

TEST_F(ConfirmingSignerTest, ListingPassesThroughWithoutAsking) {
  auto list = signer_->List(Ctx());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  for (std::size_t i = 0; i < list->size(); ++i) {
    EXPECT_EQ((*list)[i].ID, (*inner_->list)[i].ID);
    EXPECT_EQ((*list)[i].Leaf, (*inner_->list)[i].Leaf);
  }
  EXPECT_EQ(inner_->calls, (std::vector<std::string>{"List"}));

  const Error failed = Error::New("signer: store closed");
  inner_->list = base::Fail(failed);
  auto none = signer_->List(Ctx());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().SameAs(failed));
}

}  // namespace
}  // namespace quillory::signer
