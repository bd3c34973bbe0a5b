/*
 * Walks from a certificate up through its issuers, looking first among the certificates this call
 * has already downloaded and then at the addresses the certificate names. Downloads pass through a
 * cache that concurrent calls share under a mutex, while the pool and the stop reason belong to a
 * single call. A certificate joins the chain only if its name and key match, so the order or
 * content of a download does not decide by itself.
 */
#include "chain/chain.h"

#include <algorithm>
#include <span>

#include "base/quote.h"
#include "x509/bundle.h"

namespace quillory::chain {

using x509::Certificate;
using x509::CertificatePtr;

std::shared_ptr<Builder> NewBuilder(Fetcher fetch, Clock clock) {
  return std::make_shared<Builder>(std::move(fetch), std::move(clock));
}

std::vector<CertificatePtr> Builder::Build(const base::Context& ctx, const CertificatePtr& leaf,
                                           Stop* stop) {
  std::vector<CertificatePtr> chain;
  std::vector<CertificatePtr> pool;  // everything downloaded during this call
  Stop last;
  CertificatePtr current = leaf;
  // The length limit is the only guard against certificates that issue each other.
  while (chain.size() < maxChainLength && !isSelfSigned(*current)) {
    CertificatePtr issuer = findIssuerIn(pool, *current);
    if (!issuer) issuer = findIssuerViaAIA(ctx, *current, pool, last);
    if (!issuer) break;
    // The search leaves a reason in `last` even when it succeeds, NotAmongThem for a fresh
    // download. Without this reset a chain that reached its root would still report one.
    last = {};
    chain.push_back(issuer);
    current = std::move(issuer);
  }
  if (stop) *stop = std::move(last);
  return chain;
}

CertificatePtr Builder::findIssuerViaAIA(const base::Context& ctx, const Certificate& cert,
                                         std::vector<CertificatePtr>& pool, Stop& stop) {
  const std::vector<std::string>& urls = cert.CAIssuerURLs();
  // Stands only if the loop below never runs; otherwise the last address tried decides the reason.
  stop = {Stop::Why::NoAddress, "", ""};
  const std::size_t used = std::min(urls.size(), maxAddressesPerCertificate);
  for (const std::string& url : std::span(urls).first(used)) {
    // Assumed until certificatesAt finds a more exact reason; it leaves this one alone when the
    // address did yield certificates.
    stop = {Stop::Why::NotAmongThem, url, ""};
    const std::vector<CertificatePtr> found = certificatesAt(ctx, url, stop);
    // Everything joins the pool: a certificate that is not this issuer may be the next one.
    pool.insert(pool.end(), found.begin(), found.end());
    if (CertificatePtr issuer = findIssuerIn(found, cert)) return issuer;
  }
  return nullptr;
}

std::vector<CertificatePtr> Builder::certificatesAt(const base::Context& ctx,
                                                    const std::string& url, Stop& stop) {
  {
    // The lock ends with this block, so a slow download does not hold up other threads that need
    // the cache.
    std::lock_guard lock(mu);
    if (auto it = cache.find(url); it != cache.end()) {
      if (!it->second.failedAt) {
        if (it->second.certs.empty()) stop.why = Stop::Why::Unreadable;
        return it->second.certs;
      }
      // Strictly less: after 59 seconds the failure still counts, at exactly 60 the address is
      // asked again.
      if (clock() - *it->second.failedAt < failureMemory) {
        stop.why = Stop::Why::FailedRecently;
        return {};
      }
    }
  }
  // Out of time: what is not cached stays missing.
  if (ctx.Cancelled()) {
    stop.why = Stop::Why::OutOfTime;
    return {};
  }
  auto data = fetch(ctx, url);
  if (!data) {
    stop.why = Stop::Why::DownloadFailed;
    stop.error = data.error().Text();
    // A download cut short because the caller ran out of time says nothing about the address.
    if (!ctx.Cancelled()) {
      std::lock_guard lock(mu);
      cache[url] = cached{{}, clock()};
    }
    return {};
  }
  std::vector<CertificatePtr> certs = x509::ParseBundle(*data);
  if (certs.empty()) stop.why = Stop::Why::Unreadable;
  std::lock_guard lock(mu);
  // An empty list is stored too, without a failure time, so an unreadable answer does not expire.
  cache[url] = cached{certs, std::nullopt};
  return certs;
}

CertificatePtr findIssuerIn(const std::vector<CertificatePtr>& candidates,
                            const Certificate& cert) {
  for (const CertificatePtr& c : candidates) {
    if (isIssuerOf(*c, cert)) return c;
  }
  return nullptr;
}

bool isIssuerOf(const Certificate& candidate, const Certificate& cert) {
  // The cheap name comparison comes first and spares the signature check for unrelated
  // certificates.
  return candidate.Subject().raw == cert.Issuer().raw &&
         cert.CheckSignatureFrom(candidate).has_value();
}

bool isSelfSigned(const Certificate& cert) { return isIssuerOf(cert, cert); }

std::shared_ptr<httpclient::Client> DefaultHTTPClient() {
  return httpclient::NewClient({.timeout = std::chrono::seconds(5), .maxRedirects = 10});
}

Fetcher HTTPFetcher(std::shared_ptr<httpclient::Client> client) {
  // The returned function shares ownership of the client, which therefore lives as long as any
  // copy of the fetcher.
  return [client = std::move(client)](const base::Context& ctx,
                                      const std::string& url) -> base::Result<base::Bytes> {
    // Exact, case-sensitive prefixes: nothing else is ever asked for.
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
      return base::Fail(base::Error::New("chain: unsupported AIA scheme in " + base::Quote(url)));
    }
    auto resp = client->Get(ctx, url, maxIssuerResponseSize);
    if (!resp) return base::Fail(resp.error());
    if (resp->status != 200) {
      return base::Fail(
          base::Error::New("chain: GET " + url + ": status " + std::to_string(resp->status)));
    }
    return std::move(resp->body);
  };
}

}  // namespace quillory::chain
