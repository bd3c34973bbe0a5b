#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace quillory::browser {

// Chromium run headless on a fresh profile with unpacked extensions, kept off the network, its
// output in a file. Ending it kills everything it started that is still running.
class Chromium {
 public:
  // `env` entries (NAME=VALUE) are added to the harness's environment; the browser passes that
  // environment on to the native hosts it starts.
  static base::Result<std::unique_ptr<Chromium>> Start(const std::string& program,
                                                       const std::string& profile,
                                                       const std::vector<std::string>& extensions,
                                                       const std::vector<std::string>& env,
                                                       const std::string& log);
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  pid_t pid() const { return pid_; }

 private:
  explicit Chromium(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

}  // namespace quillory::browser
