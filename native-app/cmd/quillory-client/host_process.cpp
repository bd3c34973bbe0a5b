#include "host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "messaging/endian.h"
#include "messaging/framing.h"

extern char** environ;

namespace quillory::client {
namespace {

using base::Error;
using base::Fail;
using Clock = std::chrono::steady_clock;

}  // namespace

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    vars[entry.substr(0, entry.find('='))] = entry;
  }
  for (const std::string& entry : extra) vars[entry.substr(0, entry.find('='))] = entry;
  std::vector<std::string> out;
  for (auto& [name, entry] : vars) out.push_back(entry);
  return out;
}

std::string Frame(std::string_view payload) {
  std::array<std::uint8_t, 4> prefix;
  messaging::EncodeUint32(messaging::NativeEndian(), static_cast<std::uint32_t>(payload.size()),
                          prefix);
  std::string out(reinterpret_cast<const char*>(prefix.data()), prefix.size());
  out += payload;
  return out;
}

std::vector<std::string> Payloads(std::string_view output) {
  base::Bytes raw(output.begin(), output.end());
  base::BytesReader reader(raw);
  std::vector<std::string> payloads;
  while (auto payload = messaging::readFramed(reader))
    payloads.emplace_back(base::AsText(*payload));
  return payloads;
}

base::Result<HostProcess> HostProcess::Start(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env) {
  // Each pipe as its read end, then its write end.
  std::array<base::UniqueFd, 2> in, out, err;
  for (auto* pipe : {&in, &out, &err}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(base::ErrnoError("pipe", errno));
    (*pipe)[0] = base::UniqueFd(fds[0]);
    (*pipe)[1] = base::UniqueFd(fds[1]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0].Get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1].Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1].Get(), STDERR_FILENO);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> merged = MergedEnvironment(env);
  std::vector<char*> envp;
  for (const std::string& e : merged) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail(Error::New("start " + argv[0] + ": " + std::strerror(rc)));
  // A host that dies early must not kill us with SIGPIPE while we write to it.
  ::signal(SIGPIPE, SIG_IGN);
  return HostProcess(pid, std::move(in[1]), std::move(out[0]), std::move(err[0]));
}

HostProcess::HostProcess(HostProcess&& o) noexcept
    : pid(std::exchange(o.pid, -1)),
      in(std::move(o.in)),
      out(std::move(o.out)),
      err(std::move(o.err)),
      outBuffer(std::move(o.outBuffer)),
      errBuffer(std::move(o.errBuffer)) {}

HostProcess::~HostProcess() {
  in.Reset();
  out.Reset();
  err.Reset();
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

base::Status HostProcess::SendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(in.Get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(base::ErrnoError("write to host", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Status HostProcess::Send(std::string_view payload) { return SendRaw(Frame(payload)); }

void HostProcess::CloseInput() { in.Reset(); }

void HostProcess::Kill() {
  if (pid > 0) ::kill(pid, SIGKILL);
}

// Waits for either output to have bytes (or end) and appends them to its buffer.
base::Status HostProcess::ReadSome(Clock::time_point deadline) {
  std::array<pollfd, 2> fds{{{out.Get(), POLLIN, 0}, {err.Get(), POLLIN, 0}}};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return Fail(Error::New("timed out waiting for the host"));
  const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
  if (ready < 0) return errno == EINTR ? base::Status{} : Fail(base::ErrnoError("poll", errno));
  if (ready == 0) return Fail(Error::New("timed out waiting for the host"));
  char buffer[65536];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].revents == 0) continue;
    base::UniqueFd& fd = i == 0 ? out : err;
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? outBuffer : errBuffer).append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      fd.Reset();
    }
  }
  return {};
}

base::Result<std::string> HostProcess::Receive(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (outBuffer.size() >= 4) {
      std::array<std::uint8_t, 4> prefix;
      std::memcpy(prefix.data(), outBuffer.data(), 4);
      const std::uint32_t n = messaging::DecodeUint32(messaging::NativeEndian(), prefix);
      if (outBuffer.size() >= 4 + static_cast<std::size_t>(n)) {
        std::string payload = outBuffer.substr(4, n);
        outBuffer.erase(0, 4 + static_cast<std::size_t>(n));
        return payload;
      }
    }
    if (!out) {
      return Fail(Error::New("the host closed its output"));
    }
    if (auto st = ReadSome(deadline); !st) return Fail(st.error());
  }
}

base::Result<HostProcess::Exit> HostProcess::Finish(std::chrono::milliseconds timeout) {
  CloseInput();
  return Collect(timeout);
}

base::Result<HostProcess::Exit> HostProcess::Collect(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (out || err) {
    if (auto st = ReadSome(deadline); !st) return Fail(st.error());
  }
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (Clock::now() > deadline) return Fail(Error::New("timed out waiting for the host to end"));
    ::usleep(1000);
  }
  pid = -1;
  Exit exit;
  exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  exit.output = std::move(outBuffer);
  exit.errors = std::move(errBuffer);
  return exit;
}

base::Result<HostProcess::Exit> RunHost(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& env, std::string_view input,
                                        std::chrono::milliseconds timeout) {
  auto host = HostProcess::Start(argv, env);
  if (!host) return Fail(host.error());
  // The input goes in from its own thread while the outputs are collected here: a host that
  // answers a long input fills its output pipe before it has read all of it. A host that ends
  // early stops reading; what it did not take does not matter then.
  std::thread writer([&] {
    (void)host->SendRaw(input);
    host->CloseInput();
  });
  auto exit = host->Collect(timeout);
  if (!exit) host->Kill();
  writer.join();
  return exit;
}

}  // namespace quillory::client
