#pragma once

// An in-memory PKCS#11 module for tests: tokens with certificates and keys, sessions counted,
// logins checked against a PIN, and any function made to answer a chosen CKR_ code.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "pkcs11/functions.h"

namespace quillory::pkcs11 {

struct FakeObject {
  CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
  base::Bytes id;
  base::Bytes value;  // a certificate's DER
  bool alwaysAuthenticate = false;
};

struct FakeToken {
  CK_SLOT_ID slot = 1;
  std::string label = "Token";
  std::string manufacturer = "Fabricante";
  CK_FLAGS slotFlags = CKF_TOKEN_PRESENT;
  CK_FLAGS tokenFlags = CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED;
  std::string pin = "1234";
  bool present = true;
  std::vector<FakeObject> objects;
};

class FakeModule {
 public:
  FakeModule();
  FakeModule(const FakeModule&) = delete;
  FakeModule& operator=(const FakeModule&) = delete;

  const Functions& Table() const { return table; }

  std::vector<FakeToken> tokens;
  std::map<std::string, CK_RV> failures;  // function name -> what it answers instead
  std::size_t signatureSize = 64;         // bytes C_Sign answers (r||s of P-256)

  // What happened.
  int openSessions = 0;
  std::vector<std::string> pinsTried;
  std::vector<CK_USER_TYPE> logins;
  CK_MECHANISM_TYPE lastMechanism = 0;
  base::Bytes lastSignInput;

 private:
  struct session {
    CK_SLOT_ID slot = 0;
    std::vector<CK_OBJECT_HANDLE> found;
    bool finding = false;
    CK_OBJECT_HANDLE signKey = 0;
    bool signing = false;
  };
  FakeToken* token(CK_SLOT_ID slot);
  const FakeObject* object(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o);
  bool fails(const char* name, CK_RV& rv) const;

  Functions table;
  std::map<CK_SESSION_HANDLE, session> sessions;
  std::set<CK_SLOT_ID> loggedIn;
  CK_SESSION_HANDLE nextSession = 100;
};

}  // namespace quillory::pkcs11
