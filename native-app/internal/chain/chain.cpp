#include "chain/chain.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include "base/quote.h"

namespace quillory::chain {

using x509::Certificate;
using x509::CertificatePtr;

std::shared_ptr<Builder> NewBuilder(Fetcher fetch) {
  return std::make_shared<Builder>(std::move(fetch));
}

std::vector<CertificatePtr> Builder::Build(const base::Context& ctx, const CertificatePtr& leaf) {
  std::vector<CertificatePtr> chain;
  std::vector<CertificatePtr> pool;  // everything downloaded during this call
  CertificatePtr current = leaf;
  // The length limit is the only guard against certificates that issue each other.
  while (chain.size() < maxChainLength && !isSelfSigned(*current)) {
    CertificatePtr issuer = findIssuerIn(pool, *current);
    if (!issuer) issuer = findIssuerViaAIA(ctx, *current, pool);
    if (!issuer) break;
    chain.push_back(issuer);
    current = std::move(issuer);
  }
  return chain;
}

CertificatePtr Builder::findIssuerViaAIA(const base::Context& ctx, const Certificate& cert,
                                         std::vector<CertificatePtr>& pool) {
  for (const std::string& url : cert.CAIssuerURLs()) {
    const std::vector<CertificatePtr> found = certificatesAt(ctx, url);
    // Everything joins the pool: a certificate that is not this issuer may be the next one.
    pool.insert(pool.end(), found.begin(), found.end());
    if (CertificatePtr issuer = findIssuerIn(found, cert)) return issuer;
  }
  return nullptr;
}

std::vector<CertificatePtr> Builder::certificatesAt(const base::Context& ctx,
                                                    const std::string& url) {
  {
    std::lock_guard lock(mu);
    if (auto it = cache.find(url); it != cache.end()) return it->second;
  }
  auto data = fetch(ctx, url);
  // A failed download is not remembered, so a later listing tries again.
  if (!data) return {};
  std::vector<CertificatePtr> certs = parseCertificates(*data);
  std::lock_guard lock(mu);
  cache[url] = certs;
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
  return candidate.Subject().raw == cert.Issuer().raw &&
         cert.CheckSignatureFrom(candidate).has_value();
}

bool isSelfSigned(const Certificate& cert) { return isIssuerOf(cert, cert); }

namespace {

using BioPtr = std::unique_ptr<BIO, x509::OpenSSLDeleter<BIO_free>>;
using PKCS7Ptr = std::unique_ptr<PKCS7, x509::OpenSSLDeleter<PKCS7_free>>;

// The bytes of the first PEM block, or nothing when the data holds none.
std::optional<base::Bytes> FirstPEMBlock(base::ByteView data) {
  BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* body = nullptr;
  long len = 0;
  std::optional<base::Bytes> out;
  if (bio && PEM_read_bio(bio.get(), &name, &header, &body, &len) == 1) {
    out.emplace(body, body + len);
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(body);
  ERR_clear_error();
  return out;
}

std::optional<std::vector<CertificatePtr>> FromPKCS7(base::ByteView der) {
  const unsigned char* p = der.data();
  PKCS7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::vector<CertificatePtr> out;
  if (!PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) return out;
  STACK_OF(X509)* certs = p7->d.sign->cert;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    unsigned char* encoded = nullptr;
    const int n = i2d_X509(sk_X509_value(certs, i), &encoded);
    if (n <= 0) return std::nullopt;
    auto cert = Certificate::Parse(base::ByteView(encoded, static_cast<std::size_t>(n)));
    OPENSSL_free(encoded);
    if (!cert) return std::nullopt;
    out.push_back(std::move(*cert));
  }
  return out;
}

}  // namespace

std::vector<CertificatePtr> parseCertificates(base::ByteView data) {
  const std::optional<base::Bytes> pem = FirstPEMBlock(data);
  const base::ByteView bytes = pem ? base::ByteView(*pem) : data;
  if (auto certs = Certificate::ParseAll(bytes)) return std::move(*certs);
  ERR_clear_error();
  if (auto certs = FromPKCS7(bytes)) return std::move(*certs);
  return {};
}

std::shared_ptr<httpclient::Client> DefaultHTTPClient() {
  return httpclient::NewClient({.timeout = std::chrono::seconds(5), .max_redirects = 10});
}

Fetcher HTTPFetcher(std::shared_ptr<httpclient::Client> client) {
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
