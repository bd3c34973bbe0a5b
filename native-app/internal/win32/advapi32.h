#pragma once

// advapi32.dll: CryptoAPI hashing and signing, and the registry.

#include <windows.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <functional>

#include "win32/unique.h"

namespace quillory::win32 {

struct Advapi32 {
  std::function<BOOL(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*)> CryptCreateHash;
  std::function<BOOL(HCRYPTHASH, DWORD, const BYTE*, DWORD)> CryptSetHashParam;
  std::function<BOOL(HCRYPTHASH, DWORD, LPCWSTR, DWORD, BYTE*, DWORD*)> CryptSignHashW;
  std::function<BOOL(HCRYPTHASH)> CryptDestroyHash;
  std::function<BOOL(HCRYPTPROV, DWORD, const BYTE*, DWORD)> CryptSetProvParam;
  std::function<BOOL(HCRYPTPROV, DWORD)> CryptReleaseContext;
  std::function<BOOL(HCRYPTPROV, DWORD, BYTE*, DWORD*, DWORD)> CryptGetProvParam;
  std::function<BOOL(HCRYPTPROV*, LPCSTR, LPCSTR, DWORD, DWORD)> CryptAcquireContextA;
  std::function<LSTATUS(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM, const LPSECURITY_ATTRIBUTES,
                        PHKEY, LPDWORD)>
      RegCreateKeyExW;
  std::function<LSTATUS(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD)> RegSetValueExW;
  std::function<LSTATUS(HKEY)> RegCloseKey;
  std::function<LSTATUS(HKEY, LPCWSTR)> RegDeleteKeyW;
  std::function<LSTATUS(HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID, LPDWORD)> RegGetValueW;
  std::function<LSTATUS(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY)> RegOpenKeyExW;
  std::function<LSTATUS(HKEY, DWORD, LPWSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD)>
      RegEnumValueW;
};

// The real functions, each resolved from the system directory at its first call.
const Advapi32& RealAdvapi32();

struct CryptHashTraits {
  using Handle = HCRYPTHASH;
  using Table = Advapi32;
  static Handle Invalid() { return 0; }
  static void Close(const Table& t, Handle h) { t.CryptDestroyHash(h); }
};
using CryptHash = Unique<CryptHashTraits>;

struct CryptProvTraits {
  using Handle = HCRYPTPROV;
  using Table = Advapi32;
  static Handle Invalid() { return 0; }
  static void Close(const Table& t, Handle h) { t.CryptReleaseContext(h, 0); }
};
using CryptProv = Unique<CryptProvTraits>;

struct RegKeyTraits {
  using Handle = HKEY;
  using Table = Advapi32;
  static Handle Invalid() { return nullptr; }
  static void Close(const Table& t, Handle h) { t.RegCloseKey(h); }
};
using RegKey = Unique<RegKeyTraits>;

}  // namespace quillory::win32
