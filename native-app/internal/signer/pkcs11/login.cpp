#include "signer/pkcs11/login.h"

#include "pkcs11/errors.h"
#include "signer/certinfo.h"

namespace quillory::signer::pkcs11 {

using quillory::pkcs11::ReturnError;

const base::Error& ErrPINLocked() {
  static const base::Error err = base::Error::New(
      "signer: o PIN do token esta bloqueado; desbloqueie-o com o PUK ou o programa do "
      "fabricante");
  return err;
}

namespace {

bool loggedIn(const quillory::pkcs11::Functions& fns, CK_SESSION_HANDLE session) {
  CK_SESSION_INFO info{};
  if (fns.GetSessionInfo(session, &info) != CKR_OK) return false;
  return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
}

std::string warning(CK_FLAGS tokenFlags, bool wrongBefore) {
  std::string text = wrongBefore ? WarnWrongPIN : "";
  const char* tries = (tokenFlags & CKF_USER_PIN_FINAL_TRY)   ? WarnFinalTry
                      : (tokenFlags & CKF_USER_PIN_COUNT_LOW) ? WarnFewTries
                                                              : nullptr;
  if (tries != nullptr) text += (text.empty() ? "" : "\n") + std::string(tries);
  return text;
}

}  // namespace

base::Status logIn(const quillory::pkcs11::Functions& fns, CK_SESSION_HANDLE session,
                   CK_USER_TYPE user, const LoginTarget& target, const PINPrompt& ask,
                   const base::Context& ctx) {
  if (user == CKU_USER && loggedIn(fns, session)) return {};
  bool wrongBefore = false;
  for (int attempt = 0; attempt < maxPINAttempts; ++attempt) {
    CK_TOKEN_INFO info{};
    if (CK_RV rv = fns.GetTokenInfo(target.slot, &info); rv != CKR_OK) {
      return base::Fail(base::Error::WithPrefix("signer: ", ReturnError("C_GetTokenInfo", rv)));
    }
    if (info.flags & CKF_USER_PIN_LOCKED) return base::Fail(ErrPINLocked());

    CK_RV rv = CKR_OK;
    if (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) {
      // The reader's own PIN pad asks.
      rv = fns.Login(session, user, nullptr, 0);
    } else {
      auto pin = ask(ctx, {.Token = target.token,
                           .Certificate = target.certificate,
                           .Warning = warning(info.flags, wrongBefore)});
      if (!pin) {
        return base::Fail(base::Error::WithPrefix("signer: ask for the PIN: ", pin.error()));
      }
      if (!*pin) return base::Fail(ErrUserCancelled());
      rv = fns.Login(session, user, (*pin)->Data(), (*pin)->Size());
      (*pin)->Wipe();
    }
    switch (rv) {
      case CKR_OK:
      case CKR_USER_ALREADY_LOGGED_IN:
        return {};
      case CKR_PIN_INCORRECT:
      case CKR_PIN_INVALID:
      case CKR_PIN_LEN_RANGE:
        wrongBefore = true;
        continue;
      case CKR_PIN_LOCKED:
        return base::Fail(ErrPINLocked());
      case CKR_CANCEL:
      case CKR_FUNCTION_CANCELED:
        return base::Fail(ErrUserCancelled());
      default:
        return base::Fail(base::Error::WithPrefix("signer: ", ReturnError("C_Login", rv)));
    }
  }
  return base::Fail(base::Error::New("signer: PIN incorreto " + std::to_string(maxPINAttempts) +
                                     " vezes; nada foi assinado"));
}

}  // namespace quillory::signer::pkcs11
