#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// The builder's time, for remembering failures; tests hand in their own.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::size_t maxChainLength = 6;
inline constexpr std::size_t maxIssuerResponseSize = 1 << 20;
// Of each certificate's caIssuers addresses, only this many (the first ones) are used: a
// certificate listing dozens must not hold a listing for minutes.
inline constexpr std::size_t maxAddressesPerCertificate = 3;
// How long a failed address is not asked again.
inline constexpr std::chrono::seconds failureMemory{60};
// The time a whole listing may spend completing its chains; then it answers with what it has.
inline constexpr std::chrono::seconds listingBudget{10};

// Why a chain ended before a self-signed root, for reports: the outcome of the last address
// tried for the certificate whose issuer was not found.
struct Stop {
  enum class Why {
    None,            // not stopped: a root was reached, or the length limit
    NoAddress,       // the certificate names no issuer address
    DownloadFailed,  // `error` says why
    Unreadable,      // the answer held no certificate
    NotAmongThem,    // the answer's certificates did not issue it
    FailedRecently,  // failed less than a minute ago; not asked again
    OutOfTime,       // the caller's time was up before the address was asked
  };
  Why why = Why::None;
  std::string url;
  std::string error;
};

// Completes chains upwards through the caIssuers addresses of each certificate. Every address
// downloaded without error is kept, with what it held, for the life of the builder; one whose
// download failed is not asked again for `failureMemory`.
class Builder {
 public:
  explicit Builder(Fetcher fetch, Clock clock = std::chrono::steady_clock::now)
      : fetch(std::move(fetch)), clock(std::move(clock)) {}

  // The issuers above `leaf`, nearest first, at most six; empty when `leaf` is self-signed or no
  // issuer is found. Never fails: whatever cannot be fetched or recognised ends the chain there.
  // Once `ctx` is cancelled or past its deadline nothing more is downloaded, and the chain ends
  // where the cache and this call's downloads leave it. Safe to call from several threads at
  // once.
  // With `stop`, says why the chain ended where it did.
  std::vector<x509::CertificatePtr> Build(const base::Context& ctx,
                                          const x509::CertificatePtr& leaf, Stop* stop = nullptr);

 private:
  x509::CertificatePtr findIssuerViaAIA(const base::Context& ctx, const x509::Certificate& cert,
                                        std::vector<x509::CertificatePtr>& pool, Stop& stop);
  std::vector<x509::CertificatePtr> certificatesAt(const base::Context& ctx, const std::string& url,
                                                   Stop& stop);

  // What an address gave: its certificates, or the time its download failed.
  struct cached {
    std::vector<x509::CertificatePtr> certs;
    std::optional<std::chrono::steady_clock::time_point> failedAt;
  };

  const Fetcher fetch;
  const Clock clock;
  std::mutex mu;  // guards cache; never held while downloading or parsing
  std::map<std::string, cached> cache;
};

std::shared_ptr<Builder> NewBuilder(Fetcher fetch, Clock clock = std::chrono::steady_clock::now);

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
