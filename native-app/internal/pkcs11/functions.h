#pragma once

// The PKCS#11 functions the token signer calls, behind one table that tests replace with fakes.
// The real table is p11-kit's proxy module: every module the system and the user registered with
// p11-kit, as one module.

#include <p11-kit/pkcs11.h>

#include <functional>

#include "base/error.h"

namespace quillory::pkcs11 {

// Each member is the PKCS#11 function of the same name without its "C_" prefix. C_OpenSession
// takes no notification callback here: the signer never asks for one.
struct Functions {
  std::function<CK_RV(CK_BBOOL, CK_SLOT_ID_PTR, CK_ULONG_PTR)> GetSlotList;
  std::function<CK_RV(CK_SLOT_ID, CK_SLOT_INFO_PTR)> GetSlotInfo;
  std::function<CK_RV(CK_SLOT_ID, CK_TOKEN_INFO_PTR)> GetTokenInfo;
  std::function<CK_RV(CK_SLOT_ID, CK_FLAGS, CK_SESSION_HANDLE_PTR)> OpenSession;
  std::function<CK_RV(CK_SESSION_HANDLE)> CloseSession;
  std::function<CK_RV(CK_SESSION_HANDLE, CK_SESSION_INFO_PTR)> GetSessionInfo;
  std::function<CK_RV(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG)> Login;
  std::function<CK_RV(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG)> FindObjectsInit;
  std::function<CK_RV(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR)> FindObjects;
  std::function<CK_RV(CK_SESSION_HANDLE)> FindObjectsFinal;
  std::function<CK_RV(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG)>
      GetAttributeValue;
  std::function<CK_RV(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)> SignInit;
  std::function<CK_RV(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)> Sign;
};

// p11-kit's proxy module, loaded by the full path fixed when this program was built and
// initialised (CKF_OS_LOCKING_OK) at the first call; both stay for the life of the process. A
// module that cannot be loaded or initialised gives the same error at every call.
base::Result<const Functions*> ProxyModule();

}  // namespace quillory::pkcs11
