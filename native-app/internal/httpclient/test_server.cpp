#include "httpclient/test_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socklen_t = int;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdlib>

namespace quillory::httpclient::testing {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
void CloseSocket(Socket s) { closesocket(s); }
constexpr int SendFlags = 0;
struct WinsockInit {
  WinsockInit() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};
#else
using Socket = int;
void CloseSocket(Socket s) { close(s); }
constexpr int SendFlags = MSG_NOSIGNAL;  // a client that hangs up must not end the test
#endif

bool SendAll(Socket s, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const auto n = send(s, data.data() + sent, static_cast<int>(data.size() - sent), SendFlags);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

}  // namespace

LoopbackServer::LoopbackServer(std::function<Reply(const std::string&)> handler)
    : handler(std::move(handler)) {
#ifdef _WIN32
  static WinsockInit winsock;
#endif
  const Socket s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  listener = static_cast<std::intptr_t>(s);
  port = ntohs(addr.sin_port);
  acceptor = std::thread([this] { Accept(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  stopCv.notify_all();
  acceptor.join();
  CloseSocket(static_cast<Socket>(listener));
  for (std::thread& w : workers) w.join();
}

std::string LoopbackServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

int LoopbackServer::Hits(const std::string& path) const {
  std::lock_guard lock(mu);
  const auto it = hits.find(path);
  return it == hits.end() ? 0 : it->second;
}

std::vector<std::string> LoopbackServer::Heads() const {
  std::lock_guard lock(mu);
  return heads;
}

void LoopbackServer::Accept() {
  const auto listening = static_cast<Socket>(listener);
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
    }
    // Wakes up now and then to notice the end of the test.
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listening, &ready);
    timeval wait{0, 50000};
    if (select(static_cast<int>(listening) + 1, &ready, nullptr, nullptr, &wait) <= 0) continue;
    const Socket client = accept(listening, nullptr, nullptr);
    std::lock_guard lock(mu);
    workers.emplace_back([this, client] { Serve(static_cast<std::intptr_t>(client)); });
  }
}

bool LoopbackServer::Wait(std::chrono::milliseconds pause) {
  std::unique_lock lock(mu);
  return !stopCv.wait_for(lock, pause, [this] { return stopping; });
}

void LoopbackServer::Serve(std::intptr_t raw) {
  const auto s = static_cast<Socket>(raw);
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const auto n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) {
      CloseSocket(s);
      return;
    }
    head.append(buffer, static_cast<std::size_t>(n));
  }
  head.resize(head.find("\r\n\r\n"));
  const std::size_t start = head.find(' ') + 1;
  const std::string path = head.substr(start, head.find(' ', start) - start);
  {
    std::lock_guard lock(mu);
    ++hits[path];
    heads.push_back(head);
  }
  const Reply reply = handler(path);
  if (!Wait(reply.delay)) {
    CloseSocket(s);
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) +
                    "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                    "\r\nConnection: close\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  bool sent = SendAll(s, out) && Wait(reply.StallAfterHead);
  if (reply.BytePause.count() == 0) {
    sent = sent && SendAll(s, reply.body);
  } else {
    for (std::size_t i = 0; sent && i < reply.body.size(); ++i) {
      sent = Wait(reply.BytePause) && SendAll(s, reply.body.substr(i, 1));
    }
  }
  if (!sent) {  // the server stops, or the client hung up
    CloseSocket(s);
    return;
  }
#ifdef _WIN32
  shutdown(s, SD_SEND);
#else
  shutdown(s, SHUT_WR);
#endif
  // Let the client read everything before the socket goes away.
  while (recv(s, buffer, sizeof buffer, 0) > 0) {
  }
  CloseSocket(s);
}

}  // namespace quillory::httpclient::testing
