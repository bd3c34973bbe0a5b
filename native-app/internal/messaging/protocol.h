#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace quillory::messaging {

// The kind of a request, compared byte for byte.
using MessageType = std::string;
inline constexpr char TypeCert[] = "CERT";
inline constexpr char TypeSign[] = "SIGN";
inline constexpr char TypeSignBatch[] = "SIGN_BATCH";
inline constexpr char TypeVersion[] = "VERSION";

// Result codes.
inline constexpr char ResultOK[] = "ok";
inline constexpr char ResultInvalidRequest[] = "invalid_request";
inline constexpr char ResultNoCertificate[] = "no_certificate";
inline constexpr char ResultUserCancelled[] = "user_cancelled";
inline constexpr char ResultSigningFailed[] = "signing_failed";

inline constexpr char APIVersion[] = "1.0";
inline constexpr std::size_t maxBatchItems = 20;
// The longest nonce a request may carry, in bytes.
inline constexpr std::size_t maxNonceSize = 1024;

struct SignBatchItem {
  std::string Hash;
  std::string HashAlgorithm;
  std::string DocumentHint;
  bool operator==(const SignBatchItem&) const = default;
};

struct Request {
  MessageType Type;
  std::string Nonce;
  std::string Origin;
  std::string CertID;
  std::string Hash;
  std::string HashAlgorithm;
  std::string DocumentHint;
  std::vector<SignBatchItem> Items;
  // Not a member on the wire: the first field that two members of the request or of one of its
  // items filled ("origin", "items.hash"), set when decoding. Validation refuses such a request.
  std::string DuplicateMember;
  bool operator==(const Request&) const = default;

  // Checks the envelope: nonce, kind, origin and batch shape. Pure.
  base::Status Validate() const;
};

struct CertificateInfo {
  std::string ID;
  std::string Subject;
  std::string Issuer;
  std::string NotBefore;
  std::string NotAfter;
  std::string Kind;
  std::string KeyProvider;
  std::string CertificateDER;
  std::vector<std::string> ChainDER;
  bool operator==(const CertificateInfo&) const = default;
};

struct SignatureItem {
  std::string Result;
  std::string Signature;
  std::string ErrorMessage;
  bool operator==(const SignatureItem&) const = default;
};

struct Response {
  std::string Nonce;
  std::string API;
  std::string Result;
  std::string HostVersion;
  std::vector<CertificateInfo> Certificates;
  std::string Signature;
  std::vector<SignatureItem> Signatures;
  std::string ErrorMessage;
  bool operator==(const Response&) const = default;
};

// Compact JSON in field order; empty optional members left out; HTML-safe escaping.
std::string EncodeResponse(const Response& response);
// The JSON form of a request, written with the same rules (for tools and tests).
std::string EncodeRequest(const Request& request);

// Decodes one request: exactly one JSON value, an object or null; member names matched without
// regard to case; two members that fill one field are noted in DuplicateMember (a repeated string
// keeps its first value, a repeated items list adds to the first); null leaves a field empty; a
// value of the wrong kind fails the whole payload; invalid UTF-8 inside strings becomes U+FFFD.
base::Result<Request> DecodeRequest(std::string_view payload);

}  // namespace quillory::messaging
