#include "pkcs11/functions.h"

#include <dlfcn.h>

#include "pkcs11/errors.h"

namespace quillory::pkcs11 {
namespace {

base::Result<Functions> loadProxy() {
  // The path is fixed at build time: nothing in the environment or a request chooses the module.
  void* lib = dlopen(QUILLORY_P11KIT_PROXY, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return base::Fail(base::Error::New(std::string("pkcs11: load ") + QUILLORY_P11KIT_PROXY + ": " +
                                       (why ? why : "unknown error")));
  }
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
  if (getList == nullptr) {
    return base::Fail(base::Error::New(std::string("pkcs11: ") + QUILLORY_P11KIT_PROXY +
                                       " has no C_GetFunctionList"));
  }
  CK_FUNCTION_LIST_PTR list = nullptr;
  if (CK_RV rv = getList(&list); rv != CKR_OK || list == nullptr) {
    return base::Fail(ReturnError("C_GetFunctionList", rv == CKR_OK ? CKR_GENERAL_ERROR : rv));
  }
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  if (CK_RV rv = list->C_Initialize(&args);
      rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    return base::Fail(ReturnError("C_Initialize", rv));
  }
  // The library stays loaded and initialised until the process ends.
  return Functions{
      .GetSlotList = list->C_GetSlotList,
      .GetSlotInfo = list->C_GetSlotInfo,
      .GetTokenInfo = list->C_GetTokenInfo,
      .OpenSession =
          [f = list->C_OpenSession](CK_SLOT_ID slot, CK_FLAGS flags,
                                    CK_SESSION_HANDLE_PTR session) {
            return f(slot, flags, nullptr, nullptr, session);
          },
      .CloseSession = list->C_CloseSession,
      .GetSessionInfo = list->C_GetSessionInfo,
      .Login = list->C_Login,
      .FindObjectsInit = list->C_FindObjectsInit,
      .FindObjects = list->C_FindObjects,
      .FindObjectsFinal = list->C_FindObjectsFinal,
      .GetAttributeValue = list->C_GetAttributeValue,
      .SignInit = list->C_SignInit,
      .Sign = list->C_Sign,
  };
}

}  // namespace

base::Result<const Functions*> ProxyModule() {
  static const base::Result<Functions> module = loadProxy();
  if (!module) return base::Fail(module.error());
  return &*module;
}

}  // namespace quillory::pkcs11
