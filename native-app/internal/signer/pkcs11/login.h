#pragma once

#include <p11-kit/pkcs11.h>

#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/secret.h"
#include "confirm/pin.h"
#include "pkcs11/functions.h"

namespace quillory::signer::pkcs11 {

// Asks the user for a token's PIN: the PIN, or nothing when the user cancelled.
using PINPrompt = std::function<base::Result<std::optional<base::Secret>>(
    const base::Context&, const confirm::PINRequest&)>;

// How many PINs one signing asks for before it gives up.
inline constexpr int maxPINAttempts = 3;

// The texts that warn in the PIN prompt.
inline constexpr char WarnWrongPIN[] = "PIN incorreto. Tente de novo.";
inline constexpr char WarnFewTries[] =
    "Atencao: restam poucas tentativas antes do bloqueio do PIN.";
inline constexpr char WarnFinalTry[] =
    "Atencao: esta e a ultima tentativa antes do bloqueio do PIN.";

// "signer: o PIN do token esta bloqueado; ...": a signing with a locked PIN fails with it.
const base::Error& ErrPINLocked();

// What the prompt names.
struct LoginTarget {
  CK_SLOT_ID slot = 0;
  std::string token;        // the token's label
  std::string certificate;  // the certificate's common name
};

// Logs the user in on `session` (CKU_USER), or for the one operation just begun
// (CKU_CONTEXT_SPECIFIC). A reader with its own PIN pad logs in without a PIN; otherwise `ask`
// asks, warned by the token's flags, at most maxPINAttempts times. A session already logged in
// passes. Cancel gives ErrUserCancelled; a locked PIN ErrPINLocked.
base::Status logIn(const quillory::pkcs11::Functions& fns, CK_SESSION_HANDLE session,
                   CK_USER_TYPE user, const LoginTarget& target, const PINPrompt& ask,
                   const base::Context& ctx);

}  // namespace quillory::signer::pkcs11
