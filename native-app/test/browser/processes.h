#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

// What the harness learns about processes that the browser starts, from /proc and ptrace.
namespace quillory::browser {

using CommandLine = std::vector<std::string>;

// The full path of a program found on PATH, or "" when there is none.
std::string FindOnPath(const std::string& name);

// The command line of a running process; empty when it has ended.
CommandLine ReadCommandLine(pid_t pid);

// Every running process whose command line satisfies `match`.
std::vector<pid_t> FindProcesses(const std::function<bool(const CommandLine&)>& match);

// The processes below `root` at this moment.
std::vector<pid_t> Descendants(pid_t root);

// The kernel's start time of a process (0 when it has ended): with the pid it names one process
// even after the pid is reused.
unsigned long long StartTime(pid_t pid);

// Notes, until destroyed, every process started as `program`, by each of its arguments: a browser
// names the calling extension in the native host's arguments (Chromium its origin, Firefox its
// add-on ID).
class HostWatcher {
 public:
  explicit HostWatcher(std::string program);
  ~HostWatcher();
  HostWatcher(const HostWatcher&) = delete;
  HostWatcher& operator=(const HostWatcher&) = delete;

  // Ends the watching; what was seen stays readable.
  void Stop();
  // The processes seen with `argument`.
  std::set<pid_t> Seen(const std::string& argument) const;

 private:
  void Scan();

  const std::string program;
  mutable std::mutex mu;
  bool stopping = false;
  std::map<std::string, std::set<pid_t>> seen;
  std::thread thread;
};

// Follows a process that is not our child until it ends, to learn how it ended (the wait status:
// a normal exit with its code, or the signal that killed it). Uses ptrace from a thread of its
// own, since only the attaching thread may wait for the process.
class ExitTracer {
 public:
  explicit ExitTracer(pid_t pid);
  ~ExitTracer();
  ExitTracer(const ExitTracer&) = delete;
  ExitTracer& operator=(const ExitTracer&) = delete;

  // The wait status, or an error when the process could not be followed or did not end in time.
  base::Result<int> Wait(std::chrono::milliseconds timeout);

 private:
  void Follow(pid_t pid);

  std::promise<base::Result<int>> promise;
  std::future<base::Result<int>> result;
  std::mutex mu;
  bool stopping = false;
  std::thread thread;
};

}  // namespace quillory::browser
