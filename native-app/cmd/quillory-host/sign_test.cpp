/*
 * Drives the signing handlers with a fake signer that records its calls and a confirm callback
 * that records its questions and gives a preset answer. A test sends a request through the host h,
 * compares the whole response, then looks at both records. The table tests run SetUp again for
 * each row, so that one row's calls do not count in the next. A single signing must not ask
 * through h.confirm; a batch asks at most once, and its items then reach the signer marked to skip
 * confirmation.
 */
#include "sign.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/quote.h"
#include "signer/context.h"
#include "x509/testing.h"

namespace quillory::host {
namespace {

using base::Bytes;
using base::Error;
using messaging::Request;
using messaging::Response;
using messaging::SignatureItem;

// Lists one certificate, "c"; signs by prefixing the digest with 0x30; some identifiers fail the
// way back-ends do.
class FakeSigner final : public signer::Signer {
 public:
  // One Sign call as received: its arguments, and the values read back from the context, which
  // show what the handler put there.
  struct Call {
    std::string certID, hint, origin;
    bool skip;
    Bytes digest;
    signer::HashAlgorithm hash;
  };
  base::Result<std::vector<signer::Certificate>> List(const base::Context&) override {
    // Static, because SetUp makes a new FakeSigner for each table row: they all share one
    // certificate instead of creating it again.
    static const x509::CertificatePtr leaf = x509::testing::Root("Maria da Silva").cert;
    return std::vector<signer::Certificate>{{.ID = "c", .Leaf = leaf}};
  }
  base::Result<Bytes> Sign(const base::Context& ctx, const std::string& certID,
                           base::ByteView digest, signer::HashAlgorithm hash) override {
    // Recorded before the identifier is judged, so failing calls count too. The digest is copied,
    // as the view belongs to the caller.
    calls.push_back({certID, signer::documentHintFromContext(ctx), signer::originFromContext(ctx),
                     signer::skipConfirmFromContext(ctx), Bytes(digest.begin(), digest.end()),
                     hash});
    if (certID == "unknown") return base::Fail(signer::ErrCertificateNotFound());
    if (certID == "pin-cancelled") {
      // Wrapped in a prefix, so the handler has to recognise the cancellation inside another
      // error.
      return base::Fail(Error::WithPrefix("signer: sign: ", signer::ErrUserCancelled()));
    }
    if (certID == "broken") return base::Fail(Error::New("signer: NCryptSignHash: 0x80090016"));
    // Success without any bytes: the handler must still answer ok, with an empty signature.
    if (certID == "empty") return Bytes{};
    Bytes sig{0x30};
    sig.insert(sig.end(), digest.begin(), digest.end());
    return sig;
  }
  std::vector<Call> calls;
};

// The signature FakeSigner makes of this digest, encoded as a response carries it. The argument
// must be valid base64, since d is dereferenced without a check.
std::string SigOf(std::string_view b64digest) {
  Bytes sig{0x30};
  auto d = base::Base64Decode(b64digest);
  sig.insert(sig.end(), d->begin(), d->end());
  return base::Base64Encode(sig);
}

constexpr char Digest[] = "3q2+7wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhs=";  // 32 bytes
// The same digest broken once by CRLF and once by LF. Decoding must skip both, so the tests expect
// the signature of the unbroken text.
constexpr char DigestOverLines[] = "3q2+7wABAgMEBQYH\r\nCAkKCwwNDg8QERIT\nFBUWFxgZGhs=";

// Valid base64 of the given size, so that the length alone can be at fault.
std::string DigestOf(std::size_t size) { return base::Base64Encode(Bytes(size, 0x42)); }

class SignHandlerTest : public ::testing::Test {
 protected:
  // Has to reset everything a table row can change: the questions, the answer, the signer's calls
  // and h.confirm, which one row clears.
  void SetUp() override {
    asked.clear();
    answer = true;
    signer = std::make_shared<FakeSigner>();
    // The handler reaches the signer through h; the member with the concrete type lets the tests
    // read its calls.
    h.signer = signer;
    h.confirm = [this](const base::Context& ctx, const confirm::Request& r) -> base::Result<bool> {
      // The mark to skip confirmation belongs on the contexts given to the signer, not on the one
      // the question is asked with.
      EXPECT_FALSE(signer::skipConfirmFromContext(ctx));
      asked.push_back(r);
      return answer;
    };
  }
  // The response as a handler receives it. Nonce and API must come back unchanged in every answer.
  Response Base() const { return {.Nonce = "n", .API = "1.0"}; }

  host h;
  std::shared_ptr<FakeSigner> signer;
  // True accepts, false declines, and an error stands for a dialog that failed.
  base::Result<bool> answer = true;
  std::vector<confirm::Request> asked;
};

TEST(HashAlgorithmFromName, OnlySHA256) {
  EXPECT_EQ(hashAlgorithmFromName(""), signer::HashAlgorithm::SHA256);
  EXPECT_EQ(hashAlgorithmFromName("SHA-256"), signer::HashAlgorithm::SHA256);
  // Matching is exact: another case, a missing hyphen, a leading space or a trailing newline is
  // enough to be refused.
  for (const char* name : {"sha-256", "SHA256", "SHA-384", "SHA-512", " SHA-256", "SHA-256\n"}) {
    auto r = hashAlgorithmFromName(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().Text(), "unsupported hash_algorithm " + base::Quote(name));
  }
  // Spelled out once, so that the expected text does not rest on base::Quote alone.
  EXPECT_EQ(hashAlgorithmFromName("SHA-512").error().Text(),
            "unsupported hash_algorithm \"SHA-512\"");
}

TEST_F(SignHandlerTest, SignOutcomes) {
  const struct {
    const char* name;
    Request req;
    Response want;
    // Whether the signer must be reached: true also where the signer itself fails, false where the
    // digest is refused first.
    bool signs;
  } cases[] = {
      {"ok, absent algorithm",
       {.CertID = "c", .Hash = Digest},
       {.Result = "ok", .Signature = SigOf(Digest)},
       true},
      {"ok, SHA-256",
       {.CertID = "c", .Hash = Digest, .HashAlgorithm = "SHA-256"},
       {.Result = "ok", .Signature = SigOf(Digest)},
       true},
      {"base64 over lines",
       {.CertID = "c", .Hash = DigestOverLines},
       {.Result = "ok", .Signature = SigOf(Digest)},
       true},
      {"empty hash",
       {.CertID = "c"},
       {.Result = "invalid_request", .ErrorMessage = "hash must be 32 bytes for SHA-256, not 0"},
       false},
      {"31 bytes",
       {.CertID = "c", .Hash = DigestOf(31)},
       {.Result = "invalid_request", .ErrorMessage = "hash must be 32 bytes for SHA-256, not 31"},
       false},
      {"33 bytes",
       {.CertID = "c", .Hash = DigestOf(33)},
       {.Result = "invalid_request", .ErrorMessage = "hash must be 32 bytes for SHA-256, not 33"},
       false},
      {"64 bytes",
       {.CertID = "c", .Hash = DigestOf(64), .HashAlgorithm = "SHA-256"},
       {.Result = "invalid_request", .ErrorMessage = "hash must be 32 bytes for SHA-256, not 64"},
       false},
      {"unpadded",
       {.CertID = "c", .Hash = "3q2+7w"},
       {.Result = "invalid_request", .ErrorMessage = "hash is not valid base64"},
       false},
      {"outside the alphabet",
       {.CertID = "c", .Hash = "3q*+"},
       {.Result = "invalid_request", .ErrorMessage = "hash is not valid base64"},
       false},
      {"other algorithm",
       {.CertID = "c", .Hash = Digest, .HashAlgorithm = "SHA-512"},
       {.Result = "invalid_request", .ErrorMessage = "unsupported hash_algorithm \"SHA-512\""},
       false},
      {"cancelled",
       {.CertID = "pin-cancelled", .Hash = Digest},
       {.Result = "user_cancelled"},
       true},
      {"unknown certificate",
       {.CertID = "unknown", .Hash = Digest},
       {.Result = "no_certificate"},
       true},
      {"empty certificate id",
       {.Hash = Digest},
       {.Result = "ok", .Signature = SigOf(Digest)},
       true},
      {"failure",
       {.CertID = "broken", .Hash = Digest},
       {.Result = "signing_failed", .ErrorMessage = "signer: NCryptSignHash: 0x80090016"},
       true},
      {"empty signature", {.CertID = "empty", .Hash = Digest}, {.Result = "ok"}, true},
  };
  for (const auto& c : cases) {
    SetUp();
    Request req = c.req;
    req.Type = "SIGN";
    req.Origin = "https://app.example.com";
    req.DocumentHint = "doc.pdf";
    Response want = c.want;
    // Nonce and API are the same for all rows, so the table leaves them out.
    want.Nonce = "n";
    want.API = "1.0";
    EXPECT_EQ(handleSign(h, req, Base()), want) << c.name;
    // An ASSERT, because calls[0] is read next and must exist.
    ASSERT_EQ(signer->calls.size(), c.signs ? 1u : 0u) << c.name;
    if (c.signs) {
      const auto& call = signer->calls[0];
      EXPECT_EQ(call.certID, req.CertID);
      EXPECT_EQ(call.hint, "doc.pdf");
      EXPECT_EQ(call.origin, "https://app.example.com");
      EXPECT_FALSE(call.skip);
      EXPECT_EQ(call.hash, signer::HashAlgorithm::SHA256);
    }
    EXPECT_TRUE(asked.empty()) << "a single signing leaves asking to the signer";
  }
}

// The first and fifth items are good; the others fail by base64, by algorithm, or by a length of
// 31 or 64. A bad item gets signing_failed in its own place and stops neither the items after it
// nor the overall ok.
TEST_F(SignHandlerTest, BatchIsConfirmedOnceThenEveryItemSignedInOrder) {
  const Request req{.Type = "SIGN_BATCH",
                    .Nonce = "n",
                    .Origin = "https://app.example.com",
                    .CertID = "c",
                    .Items = {{Digest, "SHA-256", "a.pdf"},
                              {"not base64!", "SHA-256", ""},
                              {Digest, "SHA-512", "c.pdf"},
                              {DigestOf(31), "SHA-256", ""},
                              {DigestOverLines, "", "e.pdf"},
                              {DigestOf(64), "SHA-256", ""}}};
  const Response got = handleSignBatch(h, req, Base());
  EXPECT_EQ(got,
            (Response{.Nonce = "n",
                      .API = "1.0",
                      .Result = "ok",
                      .Signatures = {
                          {.Result = "ok", .Signature = SigOf(Digest)},
                          {.Result = "signing_failed", .ErrorMessage = "hash is not valid base64"},
                          {.Result = "signing_failed",
                           .ErrorMessage = "unsupported hash_algorithm \"SHA-512\""},
                          {.Result = "signing_failed",
                           .ErrorMessage = "hash must be 32 bytes for SHA-256, not 31"},
                          {.Result = "ok", .Signature = SigOf(Digest)},
                          {.Result = "signing_failed",
                           .ErrorMessage = "hash must be 32 bytes for SHA-256, not 64"},
                      }}));
  // Every item is named, in order, with the certificate, as in a single signing.
  ASSERT_EQ(asked.size(), 1u);
  // Six hints for six items: one without a hint keeps its place as an empty string, and those
  // about to fail are listed too.
  EXPECT_EQ(asked[0].DocumentHints,
            (std::vector<std::string>{"a.pdf", "", "c.pdf", "", "e.pdf", ""}));
  EXPECT_EQ(asked[0].Origin, "https://app.example.com");
  EXPECT_EQ(asked[0].DocumentHint, "");
  EXPECT_EQ(asked[0].CertificateLabel, "Maria da Silva");

  // Of the six items, just the two with a valid digest may reach the signer.
  ASSERT_EQ(signer->calls.size(), 2u);
  const char* hints[] = {"a.pdf", "e.pdf"};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(signer->calls[i].hint, hints[i]);
    EXPECT_EQ(signer->calls[i].origin, "https://app.example.com");
    // The one question covered the whole batch, so each item carries the mark to skip
    // confirmation.
    EXPECT_TRUE(signer->calls[i].skip);
    EXPECT_EQ(signer->calls[i].certID, "c");
  }
}

// Covers a batch stopped before the question, one stopped by its answer, and one whose items fail
// in the signer. In the last case the batch is still ok and each item carries its own error, a
// cancelled key prompt included.
TEST_F(SignHandlerTest, BatchOutcomes) {
  const Error dialogFailed = Error::New("confirm: zenity exited with status 5");
  const struct {
    const char* name;
    const char* certID;
    bool hasConfirm;
    base::Result<bool> answer;
    Response want;
    // Questions expected: 0 when the batch is refused beforehand, otherwise 1, although there are
    // two items.
    std::size_t asks;
  } cases[] = {
      {"no cert_id",
       "",
       true,
       true,
       {.Result = "invalid_request", .ErrorMessage = "cert_id is required"},
       0},
      {"no confirmation",
       "c",
       false,
       true,
       {.Result = "signing_failed", .ErrorMessage = "confirmation is not configured"},
       0},
      {"dialog failed",
       "c",
       true,
       base::Fail(dialogFailed),
       {.Result = "signing_failed", .ErrorMessage = "confirm: zenity exited with status 5"},
       1},
      {"declined", "c", true, false, {.Result = "user_cancelled"}, 1},
      {"unknown certificate",
       "unknown",
       true,
       true,
       {.Result = "ok",
        .Signatures =
            {{.Result = "signing_failed", .ErrorMessage = "signer: certificate not found"},
             {.Result = "signing_failed", .ErrorMessage = "signer: certificate not found"}}},
       1},
      {"key prompt cancelled",
       "pin-cancelled",
       true,
       true,
       {.Result = "ok",
        .Signatures = {{.Result = "signing_failed",
                        .ErrorMessage = "signer: sign: signer: user cancelled the operation"},
                       {.Result = "signing_failed",
                        .ErrorMessage = "signer: sign: signer: user cancelled the operation"}}},
       1},
  };
  for (const auto& c : cases) {
    SetUp();
    // Must follow SetUp, which puts the answer back to true and installs the confirm callback
    // again.
    answer = c.answer;
    if (!c.hasConfirm) h.confirm = nullptr;
    const Request req{.Type = "SIGN_BATCH",
                      .Nonce = "n",
                      .Origin = "https://a.example",
                      .CertID = c.certID,
                      .Items = {{Digest, "SHA-256", ""}, {Digest, "SHA-256", ""}}};
    Response want = c.want;
    want.Nonce = "n";
    want.API = "1.0";
    EXPECT_EQ(handleSignBatch(h, req, Base()), want) << c.name;
    ASSERT_EQ(asked.size(), c.asks) << c.name;
    if (c.asks > 0) {
      // An unknown certificate leaves the certificate line out, as in a single signing.
      EXPECT_EQ(asked[0].CertificateLabel, std::string(c.certID) == "c" ? "Maria da Silva" : "")
          << c.name;
    }
    // No item results means that the batch was stopped as a whole, so nothing may have been
    // signed.
    if (want.Signatures.empty()) {
      EXPECT_TRUE(signer->calls.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillory::host
