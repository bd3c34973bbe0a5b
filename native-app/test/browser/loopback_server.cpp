#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace quillory::httpclient::testing {

LoopbackServer::LoopbackServer(std::function<Reply(const std::string&)> handler)
    : handler_(std::move(handler)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  acceptor_.join();
  close(listener_);
  for (std::thread& w : workers_) w.join();
}

std::string LoopbackServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::Accept() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    // Wakes up now and then to notice the end of the test.
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, client] { Serve(client); });
  }
}

void LoopbackServer::Serve(int s) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const auto n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) {
      close(s);
      return;
    }
    head.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t start = head.find(' ') + 1;
  const Reply reply = handler_(head.substr(start, head.find(' ', start) - start));
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                    " Status\r\nContent-Length: " + std::to_string(reply.body.size()) +
                    "\r\nConnection: close\r\n\r\n" + reply.body;
  for (std::size_t sent = 0; sent < out.size();) {
    const auto n = send(s, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  shutdown(s, SHUT_WR);
  while (recv(s, buffer, sizeof buffer, 0) > 0) {
  }
  close(s);
}

}  // namespace quillory::httpclient::testing
