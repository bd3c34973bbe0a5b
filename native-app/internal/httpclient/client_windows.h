#pragma once

#include <windows.h>
#include <winhttp.h>

#include "httpclient/client.h"

namespace quillory::httpclient {

// The WinHTTP functions the client calls, resolved from the system directory on first use.
struct WinHTTPTable {
  decltype(&WinHttpOpen) Open;
  decltype(&WinHttpCrackUrl) CrackUrl;
  decltype(&WinHttpConnect) Connect;
  decltype(&WinHttpOpenRequest) OpenRequest;
  decltype(&WinHttpSetTimeouts) SetTimeouts;
  decltype(&WinHttpSetOption) SetOption;
  decltype(&WinHttpSendRequest) SendRequest;
  decltype(&WinHttpReceiveResponse) ReceiveResponse;
  decltype(&WinHttpQueryHeaders) QueryHeaders;
  decltype(&WinHttpReadData) ReadData;
  decltype(&WinHttpCloseHandle) CloseHandle;
};

// The real table, or the error of loading winhttp.dll or one of its functions.
base::Result<const WinHTTPTable*> RealWinHTTP();

// A client over `table` (tests pass a table of fakes).
std::shared_ptr<Client> NewWinHTTPClient(Options options, const WinHTTPTable* table);

}  // namespace quillory::httpclient
