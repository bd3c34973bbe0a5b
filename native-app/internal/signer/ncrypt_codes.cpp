#include "signer/ncrypt_codes.h"

#include <cstdio>

namespace quillory::signer {

std::string hexCode(std::uint32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
  return buf;
}

namespace {

base::Error unsupportedHash(HashAlgorithm hash) {
  return base::Error::New("signer: hash " + hashName(hash) + " nao suportado no Windows");
}

// A DER length: the short form below 128, else the count of big-endian length bytes first.
void appendLength(base::Bytes& out, std::size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
    return;
  }
  base::Bytes digits;
  for (; n != 0; n >>= 8) digits.insert(digits.begin(), static_cast<std::uint8_t>(n & 0xFF));
  out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
  out.insert(out.end(), digits.begin(), digits.end());
}

// One DER INTEGER of an unsigned big-endian number: leading zeros dropped, a 0x00 added when the
// top bit would make it negative, zero as the single byte 0x00.
void appendInteger(base::Bytes& out, base::ByteView n) {
  while (!n.empty() && n.front() == 0) n = n.subspan(1);
  const bool pad = n.empty() || (n.front() & 0x80) != 0;
  out.push_back(0x02);
  appendLength(out, n.size() + (pad ? 1 : 0));
  if (pad) out.push_back(0x00);
  out.insert(out.end(), n.begin(), n.end());
}

}  // namespace

bool isSigningCancel(std::uint32_t code) {
  return code == ScardCancelledByUser || code == CancelledHResult || code == Cancelled ||
         code == UserCancelledNTE;
}

bool isCAPISignCancel(std::uint32_t code) {
  return isSigningCancel(code) || code == FunctionFailed;
}

std::uint32_t windowsErrorCode(const std::error_code& err) {
  if (err.category() != std::system_category()) return 0;
  return static_cast<std::uint32_t>(err.value());
}

base::Status ncryptError(std::int32_t status) {
  if (status == 0) return {};
  const auto code = static_cast<std::uint32_t>(status);
  if (isSigningCancel(code)) return base::Fail(ErrUserCancelled());
  return base::Fail(base::Error::New("signer: NCryptSignHash: " + hexCode(code),
                                     {status, std::system_category()}));
}

base::Error capiError(std::string_view operation, const std::error_code& err) {
  const std::uint32_t code = windowsErrorCode(err);
  if (isSigningCancel(code)) return ErrUserCancelled();
  return base::Error::New("signer: " + std::string(operation) + ": " + hexCode(code), err);
}

base::Error capiSignError(const std::error_code& err) {
  const std::uint32_t code = windowsErrorCode(err);
  if (isCAPISignCancel(code)) {
    return base::Error::Wrap(ErrUserCancelled().Text() + " (CryptSignHash " + hexCode(code) + ")",
                             ErrUserCancelled());
  }
  return base::Error::New("signer: CryptSignHash: " + hexCode(code), err);
}

std::string hashName(HashAlgorithm hash) {
  switch (hash) {
    case HashAlgorithm::SHA256:
      return "SHA-256";
    case HashAlgorithm::SHA384:
      return "SHA-384";
    case HashAlgorithm::SHA512:
      return "SHA-512";
  }
  return "unknown hash value " + std::to_string(static_cast<int>(hash));
}

base::Result<std::string> cngHashAlgorithm(HashAlgorithm hash) {
  switch (hash) {
    case HashAlgorithm::SHA256:
      return "SHA256";
    case HashAlgorithm::SHA384:
      return "SHA384";
    case HashAlgorithm::SHA512:
      return "SHA512";
  }
  return base::Fail(unsupportedHash(hash));
}

base::Result<std::uint32_t> capiHashAlgID(HashAlgorithm hash) {
  switch (hash) {
    case HashAlgorithm::SHA256:
      return 0x800C;  // CALG_SHA_256
    case HashAlgorithm::SHA384:
      return 0x800D;  // CALG_SHA_384
    case HashAlgorithm::SHA512:
      return 0x800E;  // CALG_SHA_512
  }
  return base::Fail(unsupportedHash(hash));
}

std::size_t hashDigestSize(HashAlgorithm hash) {
  switch (hash) {
    case HashAlgorithm::SHA256:
      return 32;
    case HashAlgorithm::SHA384:
      return 48;
    case HashAlgorithm::SHA512:
      return 64;
  }
  return 0;
}

base::Result<base::Bytes> ecdsaRawToDER(base::ByteView raw) {
  if (raw.empty() || raw.size() % 2 != 0) {
    return base::Fail(base::Error::New("signer: assinatura ECDSA com tamanho invalido (" +
                                       std::to_string(raw.size()) + " bytes)"));
  }
  const std::size_t half = raw.size() / 2;
  base::Bytes body;
  appendInteger(body, raw.first(half));
  appendInteger(body, raw.subspan(half));
  base::Bytes out{0x30};
  appendLength(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

base::Bytes reverseBytes(base::ByteView bytes) { return base::Bytes(bytes.rbegin(), bytes.rend()); }

std::string keyTypeName(const x509::Certificate& cert) {
  const std::optional<std::string>& name = cert.PublicKeyName();
  if (!name) return "<nenhuma>";
  if (name->empty()) return "desconhecida";
  return *name;
}

}  // namespace quillory::signer
