/*
 * Builds the WinHTTP function table once and returns the same one on later calls. Building it
 * loads nothing: the first call through an entry loads the DLL, and the entries share that one
 * load. A missing function answers a null handle or FALSE.
 */
#include "win32/winhttp.h"

#include "win32/system_library.h"

namespace quillory::win32 {

const WinHTTP& RealWinHTTP() {
  // Static and declared ahead of the table, whose entries refer to it whenever they are called.
  static SystemLibrary dll(L"winhttp.dll");
  static const WinHTTP table{
      .WinHttpOpen = QUILLORY_LAZY(dll, WinHttpOpen, HINTERNET{}),
      .WinHttpCrackUrl = QUILLORY_LAZY(dll, WinHttpCrackUrl, BOOL{FALSE}),
      .WinHttpConnect = QUILLORY_LAZY(dll, WinHttpConnect, HINTERNET{}),
      .WinHttpOpenRequest = QUILLORY_LAZY(dll, WinHttpOpenRequest, HINTERNET{}),
      .WinHttpSetTimeouts = QUILLORY_LAZY(dll, WinHttpSetTimeouts, BOOL{FALSE}),
      .WinHttpSetOption = QUILLORY_LAZY(dll, WinHttpSetOption, BOOL{FALSE}),
      .WinHttpSendRequest = QUILLORY_LAZY(dll, WinHttpSendRequest, BOOL{FALSE}),
      .WinHttpReceiveResponse = QUILLORY_LAZY(dll, WinHttpReceiveResponse, BOOL{FALSE}),
      .WinHttpQueryHeaders = QUILLORY_LAZY(dll, WinHttpQueryHeaders, BOOL{FALSE}),
      .WinHttpQueryDataAvailable = QUILLORY_LAZY(dll, WinHttpQueryDataAvailable, BOOL{FALSE}),
      .WinHttpReadData = QUILLORY_LAZY(dll, WinHttpReadData, BOOL{FALSE}),
      .WinHttpCloseHandle = QUILLORY_LAZY(dll, WinHttpCloseHandle, BOOL{FALSE}),
  };
  return table;
}

}  // namespace quillory::win32
