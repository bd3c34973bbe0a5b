#include "sign.h"

#include "base/base64.h"
#include "base/quote.h"
#include "signer/confirming.h"
#include "signer/context.h"
#include "signer/ncrypt_codes.h"

namespace quillory::host {

using messaging::Request;
using messaging::Response;
using messaging::SignatureItem;

namespace {

constexpr char kBadHash[] = "hash is not valid base64";

}  // namespace

base::Result<signer::HashAlgorithm> hashAlgorithmFromName(std::string_view name) {
  if (name.empty() || name == "SHA-256") return signer::HashAlgorithm::kSHA256;
  return base::Fail(base::Error::New("unsupported hash_algorithm " + base::Quote(name)));
}

base::Result<Digest> digestFromRequest(std::string_view hash, std::string_view algorithm) {
  auto bytes = base::Base64Decode(hash);
  if (!bytes) return base::Fail(base::Error::New(kBadHash));
  auto id = hashAlgorithmFromName(algorithm);
  if (!id) return base::Fail(id.error());
  // A signature names its hash function: it must be made over a value of that function's size.
  const std::size_t want = signer::hashDigestSize(*id);
  if (bytes->size() != want) {
    return base::Fail(base::Error::New("hash must be " + std::to_string(want) + " bytes for " +
                                       signer::hashName(*id) + ", not " +
                                       std::to_string(bytes->size())));
  }
  return Digest{std::move(*bytes), *id};
}

std::vector<std::string> batchHints(const std::vector<messaging::SignBatchItem>& items) {
  std::vector<std::string> hints;
  hints.reserve(items.size());
  for (const auto& item : items) hints.push_back(item.DocumentHint);
  return hints;
}

Response handleSign(const host& h, Request req, Response base) {
  // Checked before anything is shown to the user.
  auto digest = digestFromRequest(req.Hash, req.HashAlgorithm);
  if (!digest) {
    return withError(std::move(base), messaging::kResultInvalidRequest, digest.error().Text());
  }

  const base::Context ctx = signer::WithOrigin(
      signer::WithDocumentHint(base::Context::Background(), std::move(req.DocumentHint)),
      std::move(req.Origin));
  auto signature = h.signer->Sign(ctx, req.CertID, digest->bytes, digest->hash);
  if (!signature) {
    const base::Error& err = signature.error();
    if (err.Is(signer::ErrUserCancelled())) {
      return withError(std::move(base), messaging::kResultUserCancelled, "");
    }
    if (err.Is(signer::ErrCertificateNotFound())) {
      return withError(std::move(base), messaging::kResultNoCertificate, "");
    }
    return withError(std::move(base), messaging::kResultSigningFailed, err.Text());
  }
  base.Result = messaging::kResultOK;
  base.Signature = base::Base64Encode(*signature);
  return base;
}

Response handleSignBatch(const host& h, const Request& req, Response base) {
  if (req.CertID.empty()) {
    return withError(std::move(base), messaging::kResultInvalidRequest, "cert_id is required");
  }
  if (!h.confirm) {
    return withError(std::move(base), messaging::kResultSigningFailed,
                     "confirmation is not configured");
  }

  // One question for the whole batch, naming every item and the certificate as a single signing
  // does; an unknown certificate leaves its line out and the signer decides later.
  const confirm::Request question{
      .DocumentHints = batchHints(req.Items),
      .CertificateLabel =
          signer::CertificateLabel(*h.signer, base::Context::Background(), req.CertID).value_or(""),
      .Origin = req.Origin};
  auto approved = h.confirm(base::Context::Background(), question);
  if (!approved) {
    return withError(std::move(base), messaging::kResultSigningFailed, approved.error().Text());
  }
  if (!*approved) return withError(std::move(base), messaging::kResultUserCancelled, "");

  // The mark keeps a confirming signer from asking again for every item.
  const base::Context ctx =
      signer::WithSkipConfirm(signer::WithOrigin(base::Context::Background(), req.Origin));
  std::vector<SignatureItem> results;
  results.reserve(req.Items.size());
  for (const auto& item : req.Items) results.push_back(signBatchItem(h, ctx, req.CertID, item));

  // Approved is "ok" even when every item failed: each item tells its own outcome.
  base.Result = messaging::kResultOK;
  base.Signatures = std::move(results);
  return base;
}

SignatureItem signBatchItem(const host& h, const base::Context& ctx, const std::string& certID,
                            const messaging::SignBatchItem& item) {
  auto digest = digestFromRequest(item.Hash, item.HashAlgorithm);
  if (!digest) {
    return {.Result = messaging::kResultSigningFailed, .ErrorMessage = digest.error().Text()};
  }
  auto signature = h.signer->Sign(signer::WithDocumentHint(ctx, item.DocumentHint), certID,
                                  digest->bytes, digest->hash);
  if (!signature) {
    return {.Result = messaging::kResultSigningFailed, .ErrorMessage = signature.error().Text()};
  }
  return {.Result = messaging::kResultOK, .Signature = base::Base64Encode(*signature)};
}

}  // namespace quillory::host
