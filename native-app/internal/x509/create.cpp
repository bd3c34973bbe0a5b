#include "x509/create.h"

#include <openssl/x509v3.h>

#include "x509/openssl.h"

namespace quillory::x509 {
namespace {

using base::Error;
using base::Fail;

base::Result<X509NamePtr> MakeName(const CertificateTemplate& t) {
  if (!t.name_der.empty()) {
    const unsigned char* p = t.name_der.data();
    X509NamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(t.name_der.size())));
    if (!name) return Fail(OpenSSLError("x509: bad name"));
    return name;
  }
  X509NamePtr name(X509_NAME_new());
  const auto add = [&](const char* field, const std::string& value) {
    return X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.data()),
                                      static_cast<int>(value.size()), -1, 0) == 1;
  };
  for (const std::string& o : t.organization) {
    if (!add("O", o)) return Fail(OpenSSLError("x509: bad organization"));
  }
  if (!t.common_name.empty() && !add("CN", t.common_name)) {
    return Fail(OpenSSLError("x509: bad common name"));
  }
  return name;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

std::string KeyUsageText(unsigned bits) {
  static constexpr std::pair<unsigned, const char*> Names[] = {
      {DigitalSignature, "digitalSignature"},
      {ContentCommitment, "nonRepudiation"},
      {KeyEncipherment, "keyEncipherment"},
      {KeyCertSign, "keyCertSign"},
      {CRLSign, "cRLSign"}};
  std::string text = "critical";
  for (const auto& [bit, name] : Names) {
    if (bits & bit) text += std::string(",") + name;
  }
  return text;
}

}  // namespace

base::Result<base::Bytes> CreateCertificate(const CertificateTemplate& subject,
                                            const CertificateTemplate& issuer, EVP_PKEY* public_key,
                                            EVP_PKEY* signer_key) {
  X509Ptr cert(X509_new());
  const long version = subject.version == 1 ? X509_VERSION_1 : X509_VERSION_3;
  if (!cert || X509_set_version(cert.get(), version) != 1) {
    return Fail(OpenSSLError("x509: cannot allocate certificate"));
  }
  BignumPtr serial(
      BN_bin2bn(subject.serial.data(), static_cast<int>(subject.serial.size()), nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return Fail(OpenSSLError("x509: bad serial number"));
  }
  auto subject_name = MakeName(subject);
  if (!subject_name) return Fail(subject_name.error());
  auto issuer_name = MakeName(issuer);
  if (!issuer_name) return Fail(issuer_name.error());
  if (X509_set_subject_name(cert.get(), subject_name->get()) != 1 ||
      X509_set_issuer_name(cert.get(), issuer_name->get()) != 1) {
    return Fail(OpenSSLError("x509: cannot set names"));
  }
  const auto seconds = [](std::chrono::sys_seconds t) {
    return static_cast<time_t>(t.time_since_epoch().count());
  };
  if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), seconds(subject.not_before)) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert.get()), seconds(subject.not_after))) {
    return Fail(OpenSSLError("x509: bad validity"));
  }
  if (X509_set_pubkey(cert.get(), public_key) != 1) {
    return Fail(OpenSSLError("x509: bad public key"));
  }

  bool ok = true;
  const bool extensions = subject.version != 1;
  if (extensions && subject.key_usage != 0) {
    ok = ok && AddExtension(cert.get(), cert.get(), NID_key_usage, KeyUsageText(subject.key_usage));
  }
  if (extensions && !subject.ext_key_usage.empty()) {
    std::string text;
    for (const std::string& oid : subject.ext_key_usage) text += (text.empty() ? "" : ",") + oid;
    ok = ok && AddExtension(cert.get(), cert.get(), NID_ext_key_usage, text);
  }
  if (extensions && subject.basic_constraints_ca) {
    ok = ok &&
         AddExtension(cert.get(), cert.get(), NID_basic_constraints,
                      *subject.basic_constraints_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  }
  if (extensions && !subject.ca_issuer_urls.empty()) {
    std::string text;
    for (const std::string& url : subject.ca_issuer_urls) {
      text += (text.empty() ? "" : ",") + std::string("caIssuers;URI:") + url;
    }
    ok = ok && AddExtension(cert.get(), cert.get(), NID_info_access, text);
  }
  if (!ok) return Fail(OpenSSLError("x509: cannot add extension"));

  // Ed25519 takes no separate digest.
  const EVP_MD* md = EVP_sha256();
  if (!subject.signature_hash.empty()) md = EVP_get_digestbyname(subject.signature_hash.c_str());
  if (md == nullptr) return Fail(Error::New("x509: unknown hash " + subject.signature_hash));
  if (EVP_PKEY_get_id(signer_key) == EVP_PKEY_ED25519) md = nullptr;
  if (X509_sign(cert.get(), signer_key, md) <= 0) {
    return Fail(OpenSSLError("x509: signing failed"));
  }
  const int size = i2d_X509(cert.get(), nullptr);
  if (size <= 0) return Fail(OpenSSLError("x509: cannot encode certificate"));
  base::Bytes der(static_cast<std::size_t>(size));
  unsigned char* p = der.data();
  i2d_X509(cert.get(), &p);
  return der;
}

std::chrono::sys_seconds AddOneCalendarYear(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  const sys_days day = floor<days>(t);
  const seconds time_of_day = t - day;
  const year_month_day ymd{day};
  const year_month_day next{ymd.year() + years{1}, ymd.month(), ymd.day()};
  if (next.ok()) return sys_days{next} + time_of_day;
  // Normalise the missing day as the calendar does: 29 February becomes 1 March.
  const year_month_day_last last{next.year(), month_day_last{next.month()}};
  const days overflow{static_cast<unsigned>(next.day()) - static_cast<unsigned>(last.day())};
  return sys_days{last} + overflow + time_of_day;
}

}  // namespace quillory::x509
