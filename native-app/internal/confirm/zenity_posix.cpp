#include "confirm/zenity_posix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/unique_fd.h"

extern char** environ;

namespace quillory::confirm {
namespace {

using base::Error;
using base::Fail;

std::string errnoText(int code) { return std::error_code(code, std::generic_category()).message(); }

// Owns the file actions of one spawn.
class fileActions {
 public:
  fileActions() { posix_spawn_file_actions_init(&actions); }
  ~fileActions() { posix_spawn_file_actions_destroy(&actions); }
  fileActions(const fileActions&) = delete;
  fileActions& operator=(const fileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions; }

 private:
  posix_spawn_file_actions_t actions;
};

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
  fileActions actions;
  const bool prepared =
      posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) ==
          0 &&
      posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) ==
          0 &&
      (answer != nullptr
           ? posix_spawn_file_actions_adddup2(actions.get(), writeEnd.Get(), STDOUT_FILENO) == 0
           : posix_spawn_file_actions_adddup2(actions.get(), STDERR_FILENO, STDOUT_FILENO) == 0);
  if (!prepared) return Fail(Error::New("confirm: prepare zenity: " + errnoText(errno)));

  pid_t pid = 0;
  if (int rc = posix_spawnp(&pid, "zenity", actions.get(), nullptr, argv.data(), environ);
      rc != 0) {
    return Fail(Error::New("confirm: run zenity: " + errnoText(rc)));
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
