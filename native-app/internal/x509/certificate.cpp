/*
 * Decodes X.509 certificates through OpenSSL into objects filled once, and checks whether one
 * certificate signed another. Parse and ParseAll decode the DER and hand it to Adopt, which copies
 * the bytes and runs Load; a certificate is returned only if Load succeeds. CheckSignatureFrom
 * decides from the stored fields first and asks OpenSSL to verify the signature last.
 */
#include "x509/certificate.h"

#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace quillory::x509 {
namespace {

using base::Error;
using base::Fail;

base::Result<std::chrono::sys_seconds> TimeFrom(const ASN1_TIME* t) {
  struct tm tm {};
  // The null test matters because ASN1_TIME_to_tm would convert the current time instead.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
    return Fail(Error::New("x509: malformed validity time"));
  }
  using namespace std::chrono;
  // struct tm counts years from 1900 and months from 0, so tm_year 126 with tm_mon 0 means January
  // 2026.
  const year_month_day day{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                           std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
  return sys_days{day} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

// OpenSSL keeps the key-usage bit string's first byte in the low byte (bit 0 of X.509 as its
// highest bit) and decipherOnly as 0x8000.
unsigned KeyUsageFromOpenSSL(std::uint32_t ku) {
  unsigned bits = 0;
  for (unsigned n = 0; n < 8; ++n) {
    // Mirrors the byte: 0x06 matches at n = 5 (0x04) and n = 6 (0x02), giving KeyCertSign and
    // CRLSign, 0x60.
    if (ku & (0x80u >> n)) bits |= 1u << n;
  }
  if (ku & 0x8000u) bits |= DecipherOnly;
  return bits;
}

std::string ObjectText(const ASN1_OBJECT* obj) {
  char buffer[128];
  // The final 1 asks for dotted numbers instead of a name. The result is the full length needed,
  // so a value of 128 or more means truncated text, and an empty string is returned rather than a
  // cut identifier.
  const int n = OBJ_obj2txt(buffer, sizeof buffer, obj, 1);
  return n > 0 && static_cast<std::size_t>(n) < sizeof buffer ? std::string(buffer, n) : "";
}

KeyType KeyTypeOf(const EVP_PKEY* key) {
  // Load passes null when OpenSSL cannot decode the public key.
  if (key == nullptr) return KeyType::Other;
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      return KeyType::RSA;
    case EVP_PKEY_RSA_PSS:
      return KeyType::RSAPSS;
    case EVP_PKEY_EC:
      return KeyType::ECDSA;
    case EVP_PKEY_ED25519:
      return KeyType::Ed25519;
    default:
      return KeyType::Other;
  }
}

// The first common name of the subject as UTF-8; empty when there is none.
std::string FirstCommonName(const X509_NAME* subject) {
  // Starting at -1 makes the search include the first entry.
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return "";
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, data);
  if (n < 0) {
    ERR_clear_error();
    return "";
  }
  // The explicit length keeps a zero byte inside the name from cutting it short.
  std::string name(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return name;
}

// X509_get_ext_d2i returns null for an absent, repeated or undecodable extension alike; searching
// by NID tells absence from the other two.
Presence PresenceOf(const X509* x, int nid, bool read) {
  if (read) return Presence::Readable;
  return X509_get_ext_by_NID(x, nid, -1) >= 0 ? Presence::Unreadable : Presence::Absent;
}

}  // namespace

base::Result<CertificatePtr> Certificate::Parse(base::ByteView der) {
  const unsigned char* p = der.data();
  X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x509) return Fail(OpenSSLError("x509: malformed certificate"));
  // d2i_X509 moves p past the bytes it consumed, so p must now stand exactly at the end.
  if (p != der.data() + der.size()) {
    return Fail(Error::New("x509: trailing data after certificate"));
  }
  return Adopt(der, std::move(x509));
}

// All or nothing: one malformed certificate discards those already read.
base::Result<std::vector<CertificatePtr>> Certificate::ParseAll(base::ByteView der) {
  std::vector<CertificatePtr> out;
  while (!der.empty()) {
    const unsigned char* p = der.data();
    X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!x509) return Fail(OpenSSLError("x509: malformed certificate"));
    // The distance p moved is this certificate's length: with 900 and 800 bytes joined, the first
    // round takes 900 and leaves 800 for the second.
    const auto size = static_cast<std::size_t>(p - der.data());
    auto cert = Adopt(der.first(size), std::move(x509));
    if (!cert) return Fail(cert.error());
    out.push_back(std::move(*cert));
    der = der.subspan(size);
  }
  return out;
}

base::Result<CertificatePtr> Certificate::Adopt(base::ByteView der, X509Ptr x509) {
  // Uses new because std::make_shared cannot reach the private constructor. The pointer stays
  // non-const until Load has filled the fields.
  std::shared_ptr<Certificate> cert(
      new Certificate(base::Bytes(der.begin(), der.end()), std::move(x509)));
  if (auto st = cert->Load(); !st) return Fail(st.error());
  return CertificatePtr(std::move(cert));
}

// Reads everything the callers need once, so that the object is never touched again.
base::Status Certificate::Load() {
  X509* x = x509.get();
  // The encoded version starts at 0, so a stored 2 means version 3.
  version = static_cast<int>(X509_get_version(x)) + 1;
  // Computes OpenSSL's cached extension data; malformed extensions are flagged, not fatal.
  const std::uint32_t flags = X509_get_extension_flags(x);
  invalidExtensions = (flags & EXFLAG_INVALID) != 0;

  auto subjectName = NameFrom(X509_get_subject_name(x));
  if (!subjectName) return Fail(subjectName.error());
  subject = std::move(*subjectName);
  auto issuerName = NameFrom(X509_get_issuer_name(x));
  if (!issuerName) return Fail(issuerName.error());
  issuer = std::move(*issuerName);
  subjectCommonName = FirstCommonName(X509_get_subject_name(x));
  issuerCommonName = FirstCommonName(X509_get_issuer_name(x));

  auto start = TimeFrom(X509_get0_notBefore(x));
  if (!start) return Fail(start.error());
  notBefore = *start;
  auto end = TimeFrom(X509_get0_notAfter(x));
  if (!end) return Fail(end.error());
  notAfter = *end;

  // Without the flag check, an absent extension would read as every usage allowed, since OpenSSL
  // then returns all bits set.
  if (flags & EXFLAG_KUSAGE) keyUsage = KeyUsageFromOpenSSL(X509_get_key_usage(x));

  auto* eku =
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr));
  extKeyUsagePresence = PresenceOf(x, NID_ext_key_usage, eku != nullptr);
  if (eku != nullptr) {
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
      extKeyUsage.push_back(ObjectText(sk_ASN1_OBJECT_value(eku, i)));
    }
    EXTENDED_KEY_USAGE_free(eku);
  }

  auto* bc =
      static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(x, NID_basic_constraints, nullptr, nullptr));
  basicConstraintsPresence = PresenceOf(x, NID_basic_constraints, bc != nullptr);
  if (bc != nullptr) {
    BasicConstraints c;
    c.ca = bc->ca != 0;
    // A missing path length leaves maxPathLen at -1, distinct from a real limit of 0.
    if (bc->pathlen != nullptr) c.maxPathLen = static_cast<int>(ASN1_INTEGER_get(bc->pathlen));
    basicConstraints = c;
    BASIC_CONSTRAINTS_free(bc);
  }

  if (auto* aia = static_cast<AUTHORITY_INFO_ACCESS*>(
          X509_get_ext_d2i(x, NID_info_access, nullptr, nullptr))) {
    for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia); ++i) {
      const ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia, i);
      // The type test must come before the URI is read, because location holds a union whose valid
      // member depends on it.
      if (OBJ_obj2nid(ad->method) != NID_ad_ca_issuers || ad->location->type != GEN_URI) continue;
      const ASN1_IA5STRING* uri = ad->location->d.uniformResourceIdentifier;
      caIssuerURLs.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                                static_cast<std::size_t>(ASN1_STRING_length(uri)));
    }
    AUTHORITY_INFO_ACCESS_free(aia);
  }

  // Borrowed from the certificate, so it is not freed here.
  const EVP_PKEY* publicKey = X509_get0_pubkey(x);
  keyType = KeyTypeOf(publicKey);
  if (publicKey != nullptr) {
    const char* name = EVP_PKEY_get0_type_name(publicKey);
    keyName = name != nullptr ? name : "";
  } else {
    // An undecodable key does not fail the load: keyName stays unset and keyType is Other, which
    // CheckSignatureFrom refuses in a parent.
    ERR_clear_error();
  }

  int digest = NID_undef, key = NID_undef;
  // On failure both fields keep 0, which is NID_undef, so CheckSignatureFrom later refuses the
  // signature algorithm.
  if (X509_get_signature_info(x, &digest, &key, nullptr, nullptr) == 1) {
    signatureDigest = digest;
    signatureKey = key;
  } else {
    ERR_clear_error();
  }
  return {};
}

// Names and validity dates play no part in this result.
base::Status Certificate::CheckSignatureFrom(const Certificate& parent) const {
  if (parent.invalidExtensions) {
    return Fail(Error::New("x509: issuer has malformed extensions"));
  }
  const auto& bc = parent.basicConstraints;
  // A version 1 parent without basic constraints passes, but one that has them without the CA flag
  // fails at any version. Unreadable constraints are left unset, so a version 3 parent with them
  // is refused too.
  if ((parent.version == 3 && !bc) || (bc && !bc->ca)) {
    return Fail(Error::New("x509: issuer is not a certification authority"));
  }
  // An absent key usage sets no limit.
  if (parent.keyUsage && !(*parent.keyUsage & KeyCertSign)) {
    return Fail(Error::New("x509: issuer's key usage does not allow certificate signing"));
  }
  if (parent.keyType == KeyType::Other) {
    return Fail(Error::New("x509: unsupported public key algorithm of issuer"));
  }
  // MD5, SHA-1 and anything unknown are refused before any verification.
  const bool strongDigest = signatureDigest == NID_sha256 || signatureDigest == NID_sha384 ||
                            signatureDigest == NID_sha512;
  // Ed25519 has no separate digest, so the key algorithm must be checked as well; an undefined
  // digest alone could also mean an unknown algorithm.
  const bool ed25519 = signatureKey == NID_ED25519 && signatureDigest == NID_undef;
  if (!strongDigest && !ed25519) {
    return Fail(Error::New("x509: insecure or unsupported signature algorithm"));
  }
  EVP_PKEY* key = X509_get0_pubkey(parent.x509.get());
  // X509_verify also refuses a signature algorithm that differs from the one inside the signed
  // part, and a signature made for another key type.
  if (key == nullptr || X509_verify(x509.get(), key) != 1) {
    ERR_clear_error();
    return Fail(Error::New("x509: signature does not verify"));
  }
  return {};
}

std::string FormatRFC3339(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day is never negative: one second before the
  // epoch gives 1969-12-31 and 23:59:59.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{t - day};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", int{ymd.year()},
                unsigned{ymd.month()}, unsigned{ymd.day()}, static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return buffer;
}

base::Bytes SHA256(base::ByteView data) {
  // Sized before the call, because OpenSSL writes the 32 bytes straight into it.
  base::Bytes digest(SHA256_DIGEST_LENGTH);
  ::SHA256(data.data(), data.size(), digest.data());
  return digest;
}

base::Bytes SHA1(base::ByteView data) {
  // Holds the 20 bytes that the global SHA1 writes; the leading :: keeps the call from resolving
  // to this function.
  base::Bytes digest(SHA_DIGEST_LENGTH);
  ::SHA1(data.data(), data.size(), digest.data());
  return digest;
}

}  // namespace quillory::x509
