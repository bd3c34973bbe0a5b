#pragma once

// winhttp.dll: HTTP downloads. It is not one of the DLLs that Windows always takes from the
// system directory, so it is never imported: a DLL planted beside the program must not load.

#include <windows.h>
// After windows.h, which it builds on.
#include <winhttp.h>

#include <functional>

#include "win32/unique.h"

namespace quillory::win32 {

struct WinHTTP {
  std::function<HINTERNET(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD)> WinHttpOpen;
  std::function<BOOL(LPCWSTR, DWORD, DWORD, LPURL_COMPONENTS)> WinHttpCrackUrl;
  std::function<HINTERNET(HINTERNET, LPCWSTR, INTERNET_PORT, DWORD)> WinHttpConnect;
  std::function<HINTERNET(HINTERNET, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR*, DWORD)>
      WinHttpOpenRequest;
  std::function<BOOL(HINTERNET, int, int, int, int)> WinHttpSetTimeouts;
  std::function<BOOL(HINTERNET, DWORD, LPVOID, DWORD)> WinHttpSetOption;
  std::function<BOOL(HINTERNET, LPCWSTR, DWORD, LPVOID, DWORD, DWORD, DWORD_PTR)>
      WinHttpSendRequest;
  std::function<BOOL(HINTERNET, LPVOID)> WinHttpReceiveResponse;
  std::function<BOOL(HINTERNET, DWORD, LPCWSTR, LPVOID, LPDWORD, LPDWORD)> WinHttpQueryHeaders;
  std::function<BOOL(HINTERNET, LPDWORD)> WinHttpQueryDataAvailable;
  std::function<BOOL(HINTERNET, LPVOID, DWORD, LPDWORD)> WinHttpReadData;
  std::function<BOOL(HINTERNET)> WinHttpCloseHandle;
};

// The real functions, each resolved from the system directory at its first call.
const WinHTTP& RealWinHTTP();

struct InternetTraits {
  using Handle = HINTERNET;
  using Table = WinHTTP;
  static Handle Invalid() { return nullptr; }
  static void Close(const Table& t, Handle h) { t.WinHttpCloseHandle(h); }
};
// A session, connection or request handle.
using Internet = Unique<InternetTraits>;

}  // namespace quillory::win32
