#include "confirm/zenity_posix.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "base/unique_fd.h"

extern char** environ;

namespace quillory::confirm {
namespace {

using base::Error;
using base::Fail;

std::string errnoText(int code) { return std::error_code(code, std::generic_category()).message(); }

// The first executable `name` on PATH, as execvp would find it; empty when there is none. Found
// before the fork, since the child may only make async-signal-safe calls.
std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (;;) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return "";
    dirs.remove_prefix(colon + 1);
  }
}

// In the child between fork and exec: the dialog dies with the host, however the host ends
// (the browser may SIGKILL it when the page goes away), so that no dialog outlives its request.
// Then its standard streams (never the host's protocol pipes), then zenity. Reports a failure's
// errno through `report` (close-on-exec: it closes unwritten when the exec succeeds).
[[noreturn]] void execChild(pid_t parent, const char* program, char* const* argv, int stdoutFd,
                            int report) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) _exit(127);
  // The host may have ended before the line above took effect.
  if (getppid() != parent) _exit(127);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0 ||
      dup2(stdoutFd >= 0 ? stdoutFd : null, STDOUT_FILENO) < 0) {
    const int code = errno;
    (void)!write(report, &code, sizeof code);
    _exit(127);
  }
  execve(program, argv, environ);
  const int code = errno;
  (void)!write(report, &code, sizeof code);
  _exit(127);
}

// Reads everything from `fd` into `answer`; false when it did not all fit.
bool readAll(int fd, base::Secret& answer) {
  bool fits = true;
  char chunk[64];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    fits = answer.Append(std::string_view(chunk, static_cast<std::size_t>(n))) && fits;
  }
  explicit_bzero(chunk, sizeof chunk);
  return fits;
}

}  // namespace

base::Result<int> runZenity(std::vector<std::string> args, base::Secret* answer) {
  args.insert(args.begin(), "zenity");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  base::UniqueFd readEnd, writeEnd;
  if (answer != nullptr) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      return Fail(Error::New("confirm: prepare zenity: " + errnoText(errno)));
    }
    readEnd = base::UniqueFd(fds[0]);
    writeEnd = base::UniqueFd(fds[1]);
  }
  const std::string program = findOnPath("zenity");
  if (program.empty()) return Fail(Error::New("confirm: run zenity: " + errnoText(ENOENT)));
  int reportFds[2];
  if (pipe2(reportFds, O_CLOEXEC) != 0) {
    return Fail(Error::New("confirm: prepare zenity: " + errnoText(errno)));
  }
  base::UniqueFd reportRead(reportFds[0]), reportWrite(reportFds[1]);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return Fail(Error::New("confirm: run zenity: " + errnoText(errno)));
  if (pid == 0) {
    execChild(parent, program.c_str(), argv.data(), writeEnd ? writeEnd.Get() : -1,
              reportWrite.Get());
  }
  reportWrite.Reset();
  int execError = 0;
  ssize_t got = 0;
  do {
    got = read(reportRead.Get(), &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  if (got == sizeof execError) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Fail(Error::New("confirm: run zenity: " + errnoText(execError)));
  }
  bool fits = true;
  if (answer != nullptr) {
    writeEnd.Reset();  // the child's copy is the only writer left: its exit ends the reading
    fits = readAll(readEnd.Get(), *answer);
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(Error::New("confirm: wait for zenity: " + errnoText(errno)));
  }
  if (!fits) {
    answer->Wipe();
    return Fail(Error::New("confirm: zenity answered more than " +
                           std::to_string(base::Secret::Capacity) + " bytes"));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    return Fail(Error::New("confirm: zenity ended by signal " + std::to_string(WTERMSIG(status))));
  }
  return Fail(Error::New("confirm: zenity ended abnormally"));
}

}  // namespace quillory::confirm
