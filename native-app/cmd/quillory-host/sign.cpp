/*
 * Answers a request to sign one digest. The hash is decoded and measured against its algorithm
 * first, so the signer held by the host is reached only with a digest of the right size. Every
 * outcome is written into the response passed in, which keeps the fields set there beforehand.
 */
#include "sign.h"

#include "base/base64.h"
#include "base/quote.h"
#include "signer/context.h"
#include "signer/ncrypt_codes.h"

namespace quillory::host {

using messaging::Request;
using messaging::Response;

namespace {

constexpr char BadHash[] = "hash is not valid base64";

}  // namespace

base::Result<signer::HashAlgorithm> hashAlgorithmFromName(std::string_view name) {
  if (name.empty() || name == "SHA-256") return signer::HashAlgorithm::SHA256;
  return base::Fail(base::Error::New("unsupported hash_algorithm " + base::Quote(name)));
}

// The hash is decoded before the algorithm name is looked at, so a request wrong in both gets the
// base64 message.
base::Result<Digest> digestFromRequest(std::string_view hash, std::string_view algorithm) {
  auto bytes = base::Base64Decode(hash);
  if (!bytes) return base::Fail(base::Error::New(BadHash));
  auto id = hashAlgorithmFromName(algorithm);
  if (!id) return base::Fail(id.error());
  // A signature names its hash function: it must be made over a value of that function's size.
  const std::size_t want = signer::hashDigestSize(*id);
  // An absent hash decodes to zero bytes and is refused here, with "not 0".
  if (bytes->size() != want) {
    return base::Fail(base::Error::New("hash must be " + std::to_string(want) + " bytes for " +
                                       signer::hashName(*id) + ", not " +
                                       std::to_string(bytes->size())));
  }
  return Digest{std::move(*bytes), *id};
}

Response handleSign(const host& h, Request req, Response base) {
  // Checked before anything is shown to the user.
  auto digest = digestFromRequest(req.Hash, req.HashAlgorithm);
  if (!digest) {
    return withError(std::move(base), messaging::ResultInvalidRequest, digest.error().Text());
  }

  // The hint and the origin are moved out of req here; it must not be read for them below.
  const base::Context ctx = signer::WithOrigin(
      signer::WithDocumentHint(base::Context::Background(), std::move(req.DocumentHint)),
      std::move(req.Origin));
  auto signature = h.signer->Sign(ctx, req.CertID, digest->bytes, digest->hash);
  if (!signature) {
    const base::Error& err = signature.error();
    // Is also finds a cancellation wrapped in a prefix.
    if (err.Is(signer::ErrUserCancelled())) {
      return withError(std::move(base), messaging::ResultUserCancelled, "");
    }
    if (err.Is(signer::ErrCertificateNotFound())) {
      return withError(std::move(base), messaging::ResultNoCertificate, "");
    }
    return withError(std::move(base), messaging::ResultSigningFailed, err.Text());
  }
  base.Result = messaging::ResultOK;
  base.Signature = base::Base64Encode(*signature);
  return base;
}

}  // namespace quillory::host
