#pragma once

// The parts of private-key signing on Windows that need no Windows: the codes that mean a
// cancelled prompt, the errors made of Windows codes, the hash tables of CNG and CryptoAPI, and
// the conversions of their signatures.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "base/bytes.h"
#include "base/error.h"
#include "signer/certinfo.h"

namespace quillory::signer {

inline constexpr std::uint32_t ScardCancelledByUser = 0x8010006E;  // SCARD_W_CANCELLED_BY_USER
inline constexpr std::uint32_t CancelledHResult = 0x800704C7;      // ERROR_CANCELLED as HRESULT
inline constexpr std::uint32_t Cancelled = 0x000004C7;             // ERROR_CANCELLED
inline constexpr std::uint32_t UserCancelledNTE = 0x80090036;      // NTE_USER_CANCELLED
inline constexpr std::uint32_t FunctionFailed = 0x0000065B;        // ERROR_FUNCTION_FAILED
// A key that opens only with a prompt (a PIN, a card), asked to open without one.
inline constexpr std::uint32_t SilentContext = 0x80090022;  // NTE_SILENT_CONTEXT

// Codes by which providers report a cancelled PIN or consent prompt. NTE_USER_CANCELLED is how
// CNG key storage providers, Windows Hello's among them, report it.
bool isSigningCancel(std::uint32_t code);
// The same for the signing call of CryptoAPI itself, where some card providers report a
// cancelled PIN prompt as ERROR_FUNCTION_FAILED.
bool isCAPISignCancel(std::uint32_t code);

// "0x%08X": how a Windows error code or HRESULT is shown.
std::string hexCode(std::uint32_t code);

// The Windows error code a system error carries; 0 for an error of any other kind.
std::uint32_t windowsErrorCode(const std::error_code& err);

// The error of an NCryptSignHash status; none for status 0.
base::Status ncryptError(std::int32_t status);
// "signer: <operation>: 0x%08X", or ErrUserCancelled itself for a cancelled prompt: the error of
// every failing CryptoAPI call but the signing itself, key acquisition included.
base::Error capiError(std::string_view operation, const std::error_code& err);
// The error of the signing CryptSignHashW call: a cancellation keeps its code beside
// ErrUserCancelled.
base::Error capiSignError(const std::error_code& err);

// "SHA256", "SHA384" or "SHA512".
base::Result<std::string> cngHashAlgorithm(HashAlgorithm hash);
// CALG_SHA_256, CALG_SHA_384 or CALG_SHA_512.
base::Result<std::uint32_t> capiHashAlgID(HashAlgorithm hash);
// 32, 48 or 64; 0 for a hash function it does not know.
std::size_t hashDigestSize(HashAlgorithm hash);
// "SHA-256" and so on, as errors name the hash function.
std::string hashName(HashAlgorithm hash);

// CNG's ECDSA signature (r then s, big-endian halves) as a DER SEQUENCE of two INTEGERs.
base::Result<base::Bytes> ecdsaRawToDER(base::ByteView raw);
// The bytes in the opposite order (CryptoAPI signs least significant byte first).
base::Bytes reverseBytes(base::ByteView bytes);

// The name by which errors call the type of a public key ("RSA", "EC", "ED25519", ...).
std::string keyTypeName(const x509::Certificate& cert);

}  // namespace quillory::signer
