#pragma once

// version.dll: the version resource of a file.

#include <windows.h>

#include <functional>

namespace quillory::win32 {

struct Version {
  std::function<DWORD(LPCWSTR, LPDWORD)> GetFileVersionInfoSizeW;
  std::function<BOOL(LPCWSTR, DWORD, DWORD, LPVOID)> GetFileVersionInfoW;
  std::function<BOOL(LPCVOID, LPCWSTR, LPVOID*, PUINT)> VerQueryValueW;
};

// The real functions, each resolved from the system directory at its first call.
const Version& RealVersion();

}  // namespace quillory::win32
