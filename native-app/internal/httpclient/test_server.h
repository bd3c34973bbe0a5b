#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread per connection, one request per
// connection, answers chosen by the test per path.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillory::httpclient::testing {

struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // waited before anything is sent
  // Stalls: a pause after the head before the body, and a pause before each byte of the body.
  std::chrono::milliseconds StallAfterHead{0};
  std::chrono::milliseconds BytePause{0};
};

class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<Reply(const std::string& path)> handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string URL(const std::string& path) const;
  // How many requests asked for `path`.
  int Hits(const std::string& path) const;
  // The head of every request received (request line and headers), in arrival order.
  std::vector<std::string> Heads() const;

 private:
  void Accept();
  void Serve(std::intptr_t socket);
  // Waits `pause`; false when the server stops meanwhile.
  bool Wait(std::chrono::milliseconds pause);

  std::function<Reply(const std::string&)> handler;
  std::intptr_t listener = -1;
  int port = 0;
  std::thread acceptor;
  mutable std::mutex mu;
  std::condition_variable stopCv;
  bool stopping = false;
  std::vector<std::thread> workers;
  std::map<std::string, int> hits;
  std::vector<std::string> heads;
};

}  // namespace quillory::httpclient::testing
