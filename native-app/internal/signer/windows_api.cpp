/*
 * Builds one table of callable Windows functions per system DLL, so that signing code reaches
 * CryptoAPI and CNG through replaceable entries instead of direct imports. Each table is filled
 * once, at the first request for it, but its entries look up their functions only when first
 * called. A function that cannot be found therefore shows up as an ordinary failed call, with a
 * return value and a last error.
 */
#include "signer/windows_api.h"

#include <memory>
#include <mutex>

#include "win32/system_library.h"

namespace quillory::signer {
namespace {

// A call through `name` of `library`, looked up once at the first call. `failure` is what the
// call answers when the function cannot be found (after setting the last error).
template <class R, class... A>
std::function<R(A...)> lazy(win32::SystemLibrary& library, const char* name, R (*)(A...),
                            R failure) {
  struct slot {
    std::once_flag once;
    R (*fn)(A...) = nullptr;
  };
  // Shared because std::function must be copyable and a once_flag is not; copies of one entry thus
  // share a single lookup.
  auto s = std::make_shared<slot>();
  return [s, &library, name, failure](A... args) -> R {
    // Concurrent first calls wait here until fn is settled. A failed lookup is also final: later
    // calls skip it and return the failure value.
    std::call_once(s->once, [&] {
      if (auto fn = library.Get<R (*)(A...)>(name)) s->fn = *fn;
    });
    if (s->fn == nullptr) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return failure;
    }
    return s->fn(args...);
  };
}

// The function's type comes from its declaration, unevaluated, so that no import of the DLL
// is made.
#define QUILLORY_LAZY(dll, function, failure) \
  lazy(dll, #function, static_cast<decltype(&::function)>(nullptr), failure)

// ERROR_PROC_NOT_FOUND as an HRESULT.
constexpr auto kProcNotFound = static_cast<SECURITY_STATUS>(0x8007007FU);

}  // namespace

const crypt32Table& realCrypt32() {
  // The static local is initialised once even with several threads, and the returned reference
  // stays valid until program exit.
  static const crypt32Table table = [] {
    win32::SystemLibrary& dll = win32::Crypt32();
    crypt32Table t;
    // A null handle is how CertOpenStore itself reports failure, so callers need no separate check
    // for an absent function.
    t.CertOpenStore = QUILLORY_LAZY(dll, CertOpenStore, HCERTSTORE{});
    t.CertEnumCertificatesInStore =
        QUILLORY_LAZY(dll, CertEnumCertificatesInStore, PCCERT_CONTEXT{});
    t.CertCloseStore = QUILLORY_LAZY(dll, CertCloseStore, BOOL{FALSE});
    t.CertFreeCertificateContext = QUILLORY_LAZY(dll, CertFreeCertificateContext, BOOL{FALSE});
    t.CertGetCertificateContextProperty =
        QUILLORY_LAZY(dll, CertGetCertificateContextProperty, BOOL{FALSE});
    t.CryptAcquireCertificatePrivateKey =
        QUILLORY_LAZY(dll, CryptAcquireCertificatePrivateKey, BOOL{FALSE});
    return t;
  }();
  return table;
}

const advapi32Table& realAdvapi32() {
  static const advapi32Table table = [] {
    win32::SystemLibrary& dll = win32::Advapi32();
    advapi32Table t;
    t.CryptCreateHash = QUILLORY_LAZY(dll, CryptCreateHash, BOOL{FALSE});
    t.CryptSetHashParam = QUILLORY_LAZY(dll, CryptSetHashParam, BOOL{FALSE});
    t.CryptSignHashW = QUILLORY_LAZY(dll, CryptSignHashW, BOOL{FALSE});
    t.CryptDestroyHash = QUILLORY_LAZY(dll, CryptDestroyHash, BOOL{FALSE});
    t.CryptSetProvParam = QUILLORY_LAZY(dll, CryptSetProvParam, BOOL{FALSE});
    return t;
  }();
  return table;
}

const ncryptTable& realNcrypt() {
  static const ncryptTable table = [] {
    win32::SystemLibrary& dll = win32::Ncrypt();
    ncryptTable t;
    // These functions return their status, where zero means success, so the fallback must be
    // nonzero: a zero would pass for a completed signature.
    t.NCryptSetProperty = QUILLORY_LAZY(dll, NCryptSetProperty, kProcNotFound);
    t.NCryptSignHash = QUILLORY_LAZY(dll, NCryptSignHash, kProcNotFound);
    return t;
  }();
  return table;
}

const user32Table& realUser32() {
  static const user32Table table = [] {
    user32Table t;
    t.AllowSetForegroundWindow =
        QUILLORY_LAZY(win32::User32(), AllowSetForegroundWindow, BOOL{FALSE});
    return t;
  }();
  return table;
}

}  // namespace quillory::signer
