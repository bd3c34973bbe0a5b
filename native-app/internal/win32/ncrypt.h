#pragma once

// ncrypt.dll: CNG keys.

#include <windows.h>
// After windows.h, which it builds on.
#include <ncrypt.h>

#include <functional>

#include "win32/unique.h"

namespace quillory::win32 {

struct Ncrypt {
  std::function<SECURITY_STATUS(NCRYPT_HANDLE, LPCWSTR, PBYTE, DWORD, DWORD)> NCryptSetProperty;
  std::function<SECURITY_STATUS(NCRYPT_KEY_HANDLE, void*, PBYTE, DWORD, PBYTE, DWORD, DWORD*,
                                DWORD)>
      NCryptSignHash;
  std::function<SECURITY_STATUS(NCRYPT_HANDLE)> NCryptFreeObject;
};

// The real functions, each resolved from the system directory at its first call; one that
// cannot be found answers ERROR_PROC_NOT_FOUND as an HRESULT.
const Ncrypt& RealNcrypt();

struct NCryptKeyTraits {
  using Handle = NCRYPT_KEY_HANDLE;
  using Table = Ncrypt;
  static Handle Invalid() { return 0; }
  static void Close(const Table& t, Handle h) { t.NCryptFreeObject(h); }
};
using NCryptKey = Unique<NCryptKeyTraits>;

}  // namespace quillory::win32
