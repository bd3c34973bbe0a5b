#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/error.h"
#include "httpclient/client.h"
#include "x509/certificate.h"

namespace quillory::chain {

// Downloads one issuer address. The builder's only way to the network.
using Fetcher =
    std::function<base::Result<base::Bytes>(const base::Context& ctx, const std::string& url)>;

inline constexpr std::size_t maxChainLength = 6;
inline constexpr std::size_t maxIssuerResponseSize = 1 << 20;

// Completes chains upwards through the caIssuers addresses of each certificate. Every address
// downloaded without error is kept, with what it held, for the life of the builder.
class Builder {
 public:
  explicit Builder(Fetcher fetch) : fetch(std::move(fetch)) {}

  // The issuers above `leaf`, nearest first, at most six; empty when `leaf` is self-signed or no
  // issuer is found. Never fails: whatever cannot be fetched or recognised ends the chain there.
  // Safe to call from several threads at once.
  std::vector<x509::CertificatePtr> Build(const base::Context& ctx,
                                          const x509::CertificatePtr& leaf);

 private:
  x509::CertificatePtr findIssuerViaAIA(const base::Context& ctx, const x509::Certificate& cert,
                                        std::vector<x509::CertificatePtr>& pool);
  std::vector<x509::CertificatePtr> certificatesAt(const base::Context& ctx,
                                                   const std::string& url);

  const Fetcher fetch;
  std::mutex mu;  // guards cache; never held while downloading or parsing
  std::map<std::string, std::vector<x509::CertificatePtr>> cache;
};

std::shared_ptr<Builder> NewBuilder(Fetcher fetch);

// An HTTP client with a total limit of 5 seconds per request and otherwise default behaviour.
std::shared_ptr<httpclient::Client> DefaultHTTPClient();

// Downloads http:// and https:// addresses through `client`: only status 200 is accepted, and
// the body is cut at 1 MiB.
Fetcher HTTPFetcher(std::shared_ptr<httpclient::Client> client);

// The first candidate that issued `cert`, or nullptr.
x509::CertificatePtr findIssuerIn(const std::vector<x509::CertificatePtr>& candidates,
                                  const x509::Certificate& cert);
// The candidate's subject equals the certificate's issuer byte for byte and the candidate's key
// made the certificate's signature, under the rules of the parent-signature check.
bool isIssuerOf(const x509::Certificate& candidate, const x509::Certificate& cert);
bool isSelfSigned(const x509::Certificate& cert);

}  // namespace quillory::chain
