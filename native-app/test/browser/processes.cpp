#include "processes.h"

#include <dirent.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quillory::browser {
namespace {

using namespace std::chrono_literals;

std::vector<pid_t> AllProcesses() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return pids;
}

// The fields of /proc/PID/stat after the command name, which may itself hold spaces; the first
// one (index 0) is the state.
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(stat.substr(close + 1));
  return {std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
}

}  // namespace

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

CommandLine ReadCommandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  CommandLine args;
  for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
  return args;
}

std::vector<pid_t> FindProcesses(const std::function<bool(const CommandLine&)>& match) {
  std::vector<pid_t> found;
  for (pid_t pid : AllProcesses()) {
    const CommandLine args = ReadCommandLine(pid);
    if (!args.empty() && match(args)) found.push_back(pid);
  }
  return found;
}

std::vector<pid_t> Descendants(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (pid_t pid : AllProcesses()) {
    const auto fields = StatFields(pid);
    if (fields.size() > 1) children[std::stoi(fields[1])].push_back(pid);
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : children[p]) {
      out.push_back(c);
      todo.push_back(c);
    }
  }
  return out;
}

unsigned long long StartTime(pid_t pid) {
  const auto fields = StatFields(pid);
  // starttime is field 22 of stat; the state, field 3, is index 0 here.
  return fields.size() > 19 ? std::stoull(fields[19]) : 0;
}

HostWatcher::HostWatcher(std::string program)
    : program(std::move(program)), thread([this] { Scan(); }) {}

HostWatcher::~HostWatcher() { Stop(); }

void HostWatcher::Stop() {
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  if (thread.joinable()) thread.join();
}

std::set<pid_t> HostWatcher::Seen(const std::string& argument) const {
  std::lock_guard lock(mu);
  const auto it = seen.find(argument);
  return it == seen.end() ? std::set<pid_t>{} : it->second;
}

void HostWatcher::Scan() {
  for (;;) {
    for (pid_t pid : AllProcesses()) {
      const CommandLine args = ReadCommandLine(pid);
      if (args.empty() || args[0] != program) continue;
      std::lock_guard lock(mu);
      for (std::size_t i = 1; i < args.size(); ++i) seen[args[i]].insert(pid);
    }
    {
      std::lock_guard lock(mu);
      if (stopping) return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

ExitTracer::ExitTracer(pid_t pid)
    : result(promise.get_future()), thread([this, pid] { Follow(pid); }) {}

ExitTracer::~ExitTracer() {
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  thread.join();
}

base::Result<int> ExitTracer::Wait(std::chrono::milliseconds timeout) {
  if (result.wait_for(timeout) != std::future_status::ready) {
    return base::Fail(base::Error::New("the process did not end in time"));
  }
  return result.get();
}

// Stops the process only when it is about to end (PTRACE_O_TRACEEXIT) and passes every signal
// on; leaving the thread detaches from a process that is still running.
void ExitTracer::Follow(pid_t pid) {
  if (ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACEEXIT) != 0) {
    promise.set_value(base::Fail(base::ErrnoError("ptrace: attach", errno)));
    return;
  }
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
    }
    int status = 0;
    const pid_t got = waitpid(pid, &status, __WALL | WNOHANG);
    if (got == 0) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    if (got < 0) {
      promise.set_value(base::Fail(base::ErrnoError("waitpid", errno)));
      return;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      promise.set_value(status);
      return;
    }
    const int event = status >> 16;
    if (event == PTRACE_EVENT_EXIT) {
      unsigned long exitStatus = 0;
      ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &exitStatus);
      ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
      promise.set_value(static_cast<int>(exitStatus));
      return;
    }
    // A group stop is resumed; a signal on its way is delivered.
    const int signal = event == PTRACE_EVENT_STOP ? 0 : WSTOPSIG(status);
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
  }
}

}  // namespace quillory::browser
