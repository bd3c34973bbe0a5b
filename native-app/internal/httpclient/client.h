#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/context.h"
#include "base/error.h"

namespace quillory::httpclient {

// The last response of a request, after redirects.
struct Response {
  int status = 0;
  base::Bytes body;  // at most the limit given to Get
};

struct Options {
  // One limit for the whole request: connecting, every redirect and the body.
  std::chrono::milliseconds timeout{5000};
  int maxRedirects = 10;
};

// libcurl on Linux, loaded on first use; WinHTTP on Windows, loaded from the system directory.
class Client {
 public:
  virtual ~Client() = default;
  // One GET of `url`, without a body and without headers of our own. Only http:// and https://
  // are fetched, redirects included; HTTPS servers are verified the platform's usual way. The
  // body is read up to `maxBody` bytes and cut there without an error. A transport failure,
  // the time limit or a cancelled `ctx` is an error whose text starts with "httpclient: ".
  virtual base::Result<Response> Get(const base::Context& ctx, const std::string& url,
                                     std::size_t maxBody) = 0;
};

std::shared_ptr<Client> NewClient(Options options = {});

}  // namespace quillory::httpclient
