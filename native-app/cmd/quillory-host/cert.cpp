// CERT: every certificate of the signer, with its chain of issuers.
#include "base/base64.h"
#include "host.h"

namespace quillory::host {

using messaging::CertificateInfo;
using messaging::Response;

namespace {

class builderChains final : public chainBuilder {
 public:
  explicit builderChains(std::shared_ptr<chain::Builder> b) : builder(std::move(b)) {}
  std::vector<x509::CertificatePtr> Build(const base::Context& ctx,
                                          const x509::CertificatePtr& leaf) override {
    return builder->Build(ctx, leaf);
  }

 private:
  const std::shared_ptr<chain::Builder> builder;
};

}  // namespace

std::shared_ptr<chainBuilder> chainsOf(std::shared_ptr<chain::Builder> builder) {
  return std::make_shared<builderChains>(std::move(builder));
}

Response handleCert(const host& h, messaging::Request, Response base) {
  const base::Context ctx = base::Context::Background();
  auto certs = h.signer->List(ctx);
  if (!certs) {
    return withError(std::move(base), messaging::ResultNoCertificate, certs.error().Text());
  }
  // One budget for all the chains of this answer: a stalled issuer server must not hold it.
  const base::Context chains = ctx.WithDeadline(std::chrono::steady_clock::now() + h.listingBudget);
  base.Result = messaging::ResultOK;
  for (const signer::Certificate& cert : *certs) {
    base.Certificates.push_back(toCertificateInfo(h, chains, cert));
  }
  return base;
}

CertificateInfo toCertificateInfo(const host& h, const base::Context& ctx,
                                  const signer::Certificate& cert) {
  // A chain the signer supplied is used as it is; otherwise the builder completes one.
  std::vector<x509::CertificatePtr> chain = cert.Chain;
  if (chain.empty() && h.chains) chain = h.chains->Build(ctx, cert.Leaf);

  CertificateInfo info;
  info.ID = cert.ID;
  info.Subject = cert.Leaf->Subject().String();
  info.Issuer = cert.Leaf->Issuer().String();
  info.NotBefore = x509::FormatRFC3339(cert.Leaf->NotBefore());
  info.NotAfter = x509::FormatRFC3339(cert.Leaf->NotAfter());
  info.Kind = cert.Kind;
  info.KeyProvider = cert.KeyProvider;
  info.CertificateDER = base::Base64Encode(cert.Leaf->DER());
  for (const x509::CertificatePtr& issuer : chain) {
    info.ChainDER.push_back(base::Base64Encode(issuer->DER()));
  }
  return info;
}

}  // namespace quillory::host
