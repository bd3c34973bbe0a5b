#include "browser.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/unique_fd.h"
#include "host_process.h"
#include "processes.h"

namespace quillory::browser {
namespace {

using namespace std::chrono_literals;

// Waits at most `timeout` for our child to end, leaving it unreaped: while it is a zombie its
// process group id cannot go to anybody else.
bool Ended(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == pid) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

base::Result<std::unique_ptr<Browser>> Browser::Start(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& env,
                                                      const std::string& log) {
  const std::vector<std::string> merged = client::MergedEnvironment(env);

  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : merged) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // Opened here, before the fork: the child may only make async-signal-safe calls.
  base::UniqueFd nullFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int nullErr = errno;
  base::UniqueFd logFd(open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!nullFd || !logFd) {
    const int err = !nullFd ? nullErr : errno;
    return base::Fail(base::Error::New("open " + log + ": " + std::strerror(err)));
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Its own process group, so that ending it reaches the helpers it started; and it dies with
    // the harness even when the harness is killed before it can end it.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(nullFd.Get(), STDIN_FILENO);
    dup2(logFd.Get(), STDOUT_FILENO);
    dup2(logFd.Get(), STDERR_FILENO);
    execve(argv[0].c_str(), args.data(), envp.data());
    _exit(127);
  }
  const int err = errno;
  nullFd.Reset();
  logFd.Reset();
  if (pid < 0) return base::Fail(base::Error::New("fork: " + std::string(std::strerror(err))));
  // The group exists before anybody signals it.
  setpgid(pid, pid);
  return std::unique_ptr<Browser>(new Browser(pid));
}

bool Browser::Running() const { return !Ended(pid, 0ms); }

Browser::~Browser() {
  // Everything it started, noted before it goes: helpers that left its process group, and the
  // native hosts, end with it.
  std::vector<std::pair<pid_t, unsigned long long>> started;
  for (pid_t p : Descendants(pid)) started.emplace_back(p, StartTime(p));
  kill(-pid, SIGTERM);
  if (!Ended(pid, 5s)) kill(-pid, SIGKILL);
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  kill(-pid, SIGKILL);
  for (const auto& [p, start] : started) {
    if (start != 0 && StartTime(p) == start) kill(p, SIGKILL);
  }
  waitpid(pid, nullptr, 0);
}

}  // namespace quillory::browser
