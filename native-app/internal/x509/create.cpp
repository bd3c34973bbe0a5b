/*
 * Turns a certificate template into a signed X.509 certificate with OpenSSL and returns its DER.
 * CreateCertificate fills the version, serial, names, validity and public key, then adds the
 * extensions the template asks for, and signs last because the signature covers everything before
 * it. Extensions are written in OpenSSL's configuration text syntax and parsed by AddExtension.
 * OpenSSL failures come back as errors carrying the library's own text. AddOneCalendarYear is
 * separate date arithmetic that uses no OpenSSL.
 */
#include "x509/create.h"

#include <openssl/x509v3.h>

#include "x509/openssl.h"

namespace quillory::x509 {
namespace {

using base::Error;
using base::Fail;

base::Result<X509NamePtr> MakeName(const CertificateTemplate& t) {
  if (!t.nameDER.empty()) {
    // d2i_X509_NAME advances the pointer it is given, so it gets a local copy.
    const unsigned char* p = t.nameDER.data();
    X509NamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(t.nameDER.size())));
    if (!name) return Fail(OpenSSLError("x509: bad name"));
    return name;
  }
  X509NamePtr name(X509_NAME_new());
  const auto add = [&](const char* field, const std::string& value) {
    // The final -1, 0 append the entry as a new relative distinguished name, so the order of the
    // calls is the order in the DER: organizations first, then the common name.
    return X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.data()),
                                      static_cast<int>(value.size()), -1, 0) == 1;
  };
  for (const std::string& o : t.organization) {
    if (!add("O", o)) return Fail(OpenSSLError("x509: bad organization"));
  }
  if (!t.commonName.empty() && !add("CN", t.commonName)) {
    return Fail(OpenSSLError("x509: bad common name"));
  }
  return name;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  // Without a configuration database, a value cannot refer to a named section and must spell
  // everything out inline.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked.
  X509_EXTENSION_free(ext);
  return ok;
}

// Builds the text AddExtension expects: DigitalSignature | KeyCertSign gives
// "critical,digitalSignature,keyCertSign". OpenSSL knows content commitment by its older name,
// nonRepudiation.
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

// Of `issuer`, nothing but the name is used; the validity, extensions and signature hash come from
// `subject`.
base::Result<base::Bytes> CreateCertificate(const CertificateTemplate& subject,
                                            const CertificateTemplate& issuer, EVP_PKEY* publicKey,
                                            EVP_PKEY* signerKey) {
  X509Ptr cert(X509_new());
  // Any version other than 1 is written as version 3.
  const long version = subject.version == 1 ? X509_VERSION_1 : X509_VERSION_3;
  if (!cert || X509_set_version(cert.get(), version) != 1) {
    return Fail(OpenSSLError("x509: cannot allocate certificate"));
  }
  // The bytes are read as an unsigned big-endian number, so a set top bit does not make the serial
  // negative.
  BignumPtr serial(
      BN_bin2bn(subject.serial.data(), static_cast<int>(subject.serial.size()), nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return Fail(OpenSSLError("x509: bad serial number"));
  }
  auto subjectName = MakeName(subject);
  if (!subjectName) return Fail(subjectName.error());
  auto issuerName = MakeName(issuer);
  if (!issuerName) return Fail(issuerName.error());
  if (X509_set_subject_name(cert.get(), subjectName->get()) != 1 ||
      X509_set_issuer_name(cert.get(), issuerName->get()) != 1) {
    return Fail(OpenSSLError("x509: cannot set names"));
  }
  const auto seconds = [](std::chrono::sys_seconds t) {
    return static_cast<time_t>(t.time_since_epoch().count());
  };
  if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), seconds(subject.notBefore)) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert.get()), seconds(subject.notAfter))) {
    return Fail(OpenSSLError("x509: bad validity"));
  }
  if (X509_set_pubkey(cert.get(), publicKey) != 1) {
    return Fail(OpenSSLError("x509: bad public key"));
  }

  // Once one extension fails, the && skips the remaining ones, and the failure is reported in one
  // place below.
  bool ok = true;
  const bool extensions = subject.version != 1;
  if (extensions && subject.keyUsage != 0) {
    ok = ok && AddExtension(cert.get(), cert.get(), NID_key_usage, KeyUsageText(subject.keyUsage));
  }
  if (extensions && !subject.extKeyUsage.empty()) {
    std::string text;
    for (const std::string& oid : subject.extKeyUsage) text += (text.empty() ? "" : ",") + oid;
    ok = ok && AddExtension(cert.get(), cert.get(), NID_ext_key_usage, text);
  }
  // Tests whether the optional is set, not the flag inside: a value of false still writes the
  // extension, as CA:FALSE.
  if (extensions && subject.basicConstraintsCA) {
    ok = ok && AddExtension(cert.get(), cert.get(), NID_basic_constraints,
                            *subject.basicConstraintsCA ? "critical,CA:TRUE" : "critical,CA:FALSE");
  }
  if (extensions && !subject.caIssuerURLs.empty()) {
    std::string text;
    for (const std::string& url : subject.caIssuerURLs) {
      // Two addresses a and b become "caIssuers;URI:a,caIssuers;URI:b".
      text += (text.empty() ? "" : ",") + std::string("caIssuers;URI:") + url;
    }
    ok = ok && AddExtension(cert.get(), cert.get(), NID_info_access, text);
  }
  if (!ok) return Fail(OpenSSLError("x509: cannot add extension"));

  // Ed25519 takes no separate digest.
  const EVP_MD* md = EVP_sha256();
  if (!subject.signatureHash.empty()) md = EVP_get_digestbyname(subject.signatureHash.c_str());
  if (md == nullptr) return Fail(Error::New("x509: unknown hash " + subject.signatureHash));
  // OpenSSL refuses to sign with Ed25519 when a digest is passed. The hash name has been looked up
  // by now, so an unknown one fails for Ed25519 keys too.
  if (EVP_PKEY_get_id(signerKey) == EVP_PKEY_ED25519) md = nullptr;
  if (X509_sign(cert.get(), signerKey, md) <= 0) {
    return Fail(OpenSSLError("x509: signing failed"));
  }
  // A null output makes i2d_X509 return just the size; the second call writes the bytes and
  // advances p, which is why der.data() is not passed directly.
  const int size = i2d_X509(cert.get(), nullptr);
  if (size <= 0) return Fail(OpenSSLError("x509: cannot encode certificate"));
  base::Bytes der(static_cast<std::size_t>(size));
  unsigned char* p = der.data();
  i2d_X509(cert.get(), &p);
  return der;
}

std::chrono::sys_seconds AddOneCalendarYear(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day stays non-negative for times before 1970 as
  // well.
  const sys_days day = floor<days>(t);
  const seconds timeOfDay = t - day;
  const year_month_day ymd{day};
  // Adding to the year field alone can name a day that does not exist, such as 29 February 2025;
  // ok() tells.
  const year_month_day next{ymd.year() + years{1}, ymd.month(), ymd.day()};
  if (next.ok()) return sys_days{next} + timeOfDay;
  // Normalise the missing day as the calendar does: 29 February becomes 1 March.
  const year_month_day_last last{next.year(), month_day_last{next.month()}};
  // For 29 February 2024 the last day is 28 February 2025 and the overflow 29 - 28 = 1, which
  // gives 1 March 2025.
  const days overflow{static_cast<unsigned>(next.day()) - static_cast<unsigned>(last.day())};
  return sys_days{last} + overflow + timeOfDay;
}

}  // namespace quillory::x509
