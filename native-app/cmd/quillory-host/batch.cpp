// SIGN_BATCH: decode, confirm once, sign every item.
#include "batch.h"

#include "base/base64.h"
#include "signer/confirming.h"
#include "signer/context.h"

namespace quillory::host {

using messaging::Request;
using messaging::Response;
using messaging::SignatureItem;

std::vector<DecodedItem> decodeBatch(const std::vector<messaging::SignBatchItem>& items) {
  std::vector<DecodedItem> decoded;
  decoded.reserve(items.size());
  for (const auto& item : items) {
    decoded.push_back(digestFromRequest(item.Hash, item.HashAlgorithm));
  }
  return decoded;
}

std::vector<std::string> batchHints(const std::vector<messaging::SignBatchItem>& items) {
  std::vector<std::string> hints;
  hints.reserve(items.size());
  for (const auto& item : items) hints.push_back(item.DocumentHint);
  return hints;
}

base::Result<bool> confirmBatch(const host& h, const Request& req) {
  const confirm::Request question{
      .DocumentHints = batchHints(req.Items),
      .CertificateLabel =
          signer::CertificateLabel(*h.signer, base::Context::Background(), req.CertID).value_or(""),
      .Origin = req.Origin};
  return h.confirm(base::Context::Background(), question);
}

std::vector<SignatureItem> signBatch(const host& h, const Request& req,
                                     const std::vector<DecodedItem>& items) {
  // The mark keeps a confirming signer from asking again for every item; the batch state lets a
  // token signer log in once for all of them, and goes when the batch is over.
  const base::Context ctx = signer::WithBatchState(
      signer::WithSkipConfirm(signer::WithOrigin(base::Context::Background(), req.Origin)));
  std::vector<SignatureItem> results;
  results.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const DecodedItem& digest = items[i];
    if (!digest) {
      results.push_back(
          {.Result = messaging::ResultSigningFailed, .ErrorMessage = digest.error().Text()});
      continue;
    }
    auto signature = h.signer->Sign(signer::WithDocumentHint(ctx, req.Items[i].DocumentHint),
                                    req.CertID, digest->bytes, digest->hash);
    if (!signature) {
      results.push_back(
          {.Result = messaging::ResultSigningFailed, .ErrorMessage = signature.error().Text()});
      continue;
    }
    results.push_back({.Result = messaging::ResultOK, .Signature = base::Base64Encode(*signature)});
  }
  return results;
}

Response handleSignBatch(const host& h, Request req, Response base) {
  if (req.CertID.empty()) {
    return withError(std::move(base), messaging::ResultInvalidRequest, "cert_id is required");
  }
  if (!h.confirm) {
    return withError(std::move(base), messaging::ResultSigningFailed,
                     "confirmation is not configured");
  }
  const std::vector<DecodedItem> items = decodeBatch(req.Items);
  // One question for the whole batch, before anything is signed.
  auto approved = confirmBatch(h, req);
  if (!approved) {
    return withError(std::move(base), messaging::ResultSigningFailed, approved.error().Text());
  }
  if (!*approved) return withError(std::move(base), messaging::ResultUserCancelled, "");

  // Approved is "ok" even when every item failed: each item tells its own outcome.
  base.Result = messaging::ResultOK;
  base.Signatures = signBatch(h, req, items);
  return base;
}

}  // namespace quillory::host
