#include "signer/confirming.h"

#include "signer/context.h"

namespace quillory::signer {
namespace {

class confirmingSigner final : public Signer {
 public:
  confirmingSigner(std::shared_ptr<Signer> inner, ConfirmFunc confirmFn)
      : inner(std::move(inner)), confirmFn(std::move(confirmFn)) {}

  // Listing never asks the user anything.
  base::Result<std::vector<Certificate>> List(const base::Context& ctx) override {
    return inner->List(ctx);
  }

  base::Result<base::Bytes> Sign(const base::Context& ctx, const std::string& certID,
                                 base::ByteView digest, HashAlgorithm hash) override {
    // A confirmed batch was approved as a whole: its items pass without another question.
    if (skipConfirmFromContext(ctx)) return inner->Sign(ctx, certID, digest, hash);

    // Without a label the dialog just leaves the certificate line out; the inner signer decides
    // later whether the certificate exists.
    const std::string label = CertificateLabel(*inner, ctx, certID).value_or("");
    const confirm::Request req{.DocumentHint = documentHintFromContext(ctx),
                               .CertificateLabel = label,
                               .Origin = originFromContext(ctx)};
    auto approved = confirmFn(ctx, req);
    if (!approved) {
      return base::Fail(
          base::Error::WithPrefix("signer: show confirmation dialog: ", approved.error()));
    }
    if (!*approved) return base::Fail(ErrUserCancelled());
    return inner->Sign(ctx, certID, digest, hash);
  }

 private:
  const std::shared_ptr<Signer> inner;
  const ConfirmFunc confirmFn;
};

}  // namespace

base::Result<std::string> CertificateLabel(Signer& signer, const base::Context& ctx,
                                           const std::string& certID) {
  auto list = signer.List(ctx);
  if (!list) return base::Fail(list.error());
  for (const Certificate& c : *list) {
    if (c.ID != certID) continue;
    return c.Leaf ? c.Leaf->SubjectCommonName() : std::string();
  }
  return base::Fail(ErrCertificateNotFound());
}

std::shared_ptr<Signer> WithConfirmation(std::shared_ptr<Signer> inner, ConfirmFunc confirm) {
  return std::make_shared<confirmingSigner>(std::move(inner), std::move(confirm));
}

}  // namespace quillory::signer
