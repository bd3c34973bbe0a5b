#pragma once

#include "httpclient/client.h"
#include "win32/winhttp.h"

namespace quillory::httpclient {

// A client over `winhttp` (tests pass a table of fakes).
std::shared_ptr<Client> NewWinHTTPClient(Options options, const win32::WinHTTP& winhttp);

}  // namespace quillory::httpclient
