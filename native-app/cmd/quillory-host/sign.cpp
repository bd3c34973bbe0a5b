#include "sign.h"

#include "base/base64.h"
#include "base/quote.h"
#include "signer/context.h"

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

std::vector<std::string> batchHints(const std::vector<messaging::SignBatchItem>& items) {
  std::vector<std::string> hints;
  for (const auto& item : items) {
    if (!item.DocumentHint.empty()) hints.push_back(item.DocumentHint);
  }
  return hints;
}

Response handleSign(const host& h, Request req, Response base) {
  auto digest = base::Base64Decode(req.Hash);
  if (!digest) return withError(std::move(base), messaging::kResultInvalidRequest, kBadHash);
  auto hash = hashAlgorithmFromName(req.HashAlgorithm);
  if (!hash) {
    return withError(std::move(base), messaging::kResultInvalidRequest, hash.error().Text());
  }

  const base::Context ctx = signer::WithOrigin(
      signer::WithDocumentHint(base::Context::Background(), std::move(req.DocumentHint)),
      std::move(req.Origin));
  auto signature = h.signer->Sign(ctx, req.CertID, *digest, *hash);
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

  // One question for the whole batch, before anything looks at the certificate.
  const confirm::Request question{.DocumentHints = batchHints(req.Items), .Origin = req.Origin};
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
  auto digest = base::Base64Decode(item.Hash);
  if (!digest) return {.Result = messaging::kResultSigningFailed, .ErrorMessage = kBadHash};
  auto hash = hashAlgorithmFromName(item.HashAlgorithm);
  if (!hash) {
    return {.Result = messaging::kResultSigningFailed, .ErrorMessage = hash.error().Text()};
  }
  auto signature =
      h.signer->Sign(signer::WithDocumentHint(ctx, item.DocumentHint), certID, *digest, *hash);
  if (!signature) {
    return {.Result = messaging::kResultSigningFailed, .ErrorMessage = signature.error().Text()};
  }
  return {.Result = messaging::kResultOK, .Signature = base::Base64Encode(*signature)};
}

}  // namespace quillory::host
