// Outside Windows the question goes to the desktop through zenity, so that the whole protocol can
// be exercised with the test signer. The text is one argv element of a program run without a
// shell and without markup: nothing a page sends can change what runs or how it is shown.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "confirm/confirm.h"
#include "confirm/platform.h"

extern char** environ;

namespace quillory::confirm {
namespace {

using base::Error;
using base::Fail;

std::string ErrnoText(int code) { return std::error_code(code, std::generic_category()).message(); }

// Owns the file actions of one spawn.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions; }

 private:
  posix_spawn_file_actions_t actions;
};

}  // namespace

base::Result<bool> confirmPlatform(const base::Context& ctx, const Request& req) {
  if (ctx.Cancelled()) return Fail(base::ErrCanceled());
  const std::string text = buildMessage(req);
  if (auto st = checkNoNUL(text); !st) {
    return Fail(Error::WithPrefix("confirm: encode message: ", st.error()));
  }

  std::vector<std::string> args = {
      "zenity",           "--question",    std::string("--title=") + Title, "--no-markup",
      "--default-cancel", "--ok-label=OK", "--cancel-label=Cancelar",       "--text=" + text};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The host's own standard streams carry the browser protocol: the dialog never sees them.
  FileActions actions;
  if (posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
          0 ||
      posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0) !=
          0 ||
      posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO) != 0) {
    return Fail(Error::New("confirm: prepare zenity: " + ErrnoText(errno)));
  }

  pid_t pid = 0;
  if (int rc = posix_spawnp(&pid, "zenity", actions.get(), nullptr, argv.data(), environ);
      rc != 0) {
    return Fail(Error::New("confirm: run zenity: " + ErrnoText(rc)));
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(Error::New("confirm: wait for zenity: " + ErrnoText(errno)));
  }
  if (WIFEXITED(status)) {
    switch (WEXITSTATUS(status)) {
      case 0:
        return true;
      case 1:
        return false;
      default:
        return Fail(Error::New("confirm: zenity exited with status " +
                               std::to_string(WEXITSTATUS(status))));
    }
  }
  if (WIFSIGNALED(status)) {
    return Fail(Error::New("confirm: zenity ended by signal " + std::to_string(WTERMSIG(status))));
  }
  return Fail(Error::New("confirm: zenity ended abnormally"));
}

}  // namespace quillory::confirm
