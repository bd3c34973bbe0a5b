#pragma once

// Stand-in for the loopback HTTP server of the listing tests (httpclient/test_server.h), with the
// same class and interface, until that server is on this branch: then this file and its .cpp go,
// and the harness includes "httpclient/test_server.h" and links quillory_http_testing instead.

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillory::httpclient::testing {

struct Reply {
  int status = 200;
  std::string body;
};

// HTTP/1.1 on 127.0.0.1, one thread per connection, one request per connection; the handler
// gets the request target (path and query) and may block.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<Reply(const std::string& path)> handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string URL(const std::string& path) const;

 private:
  void Accept();
  void Serve(int socket);

  std::function<Reply(const std::string&)> handler_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quillory::httpclient::testing
