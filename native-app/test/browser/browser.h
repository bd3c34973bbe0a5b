#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace quillory::browser {

// A browser started with its command line in a process group of its own, its output in a file.
// Ending it kills everything it started that is still running, native hosts included.
class Browser {
 public:
  // `env` entries (NAME=VALUE) are added to the harness's environment; the browser passes that
  // environment on to the native hosts it starts.
  static base::Result<std::unique_ptr<Browser>> Start(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& env,
                                                      const std::string& log);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  pid_t PID() const { return pid; }
  // Whether the process it started is still running.
  bool Running() const;

 private:
  explicit Browser(pid_t pid) : pid(pid) {}
  pid_t pid;
};

}  // namespace quillory::browser
