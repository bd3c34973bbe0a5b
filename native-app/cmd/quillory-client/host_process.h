#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace quillory::client {

// A native-messaging host started the way a browser starts it: its own process, the protocol on
// its standard input and output. Used by the client tool and by the whole-program tests.
class HostProcess {
 public:
  // Starts `argv[0]` with the given arguments; `env` entries (NAME=VALUE) are added to the
  // environment, replacing variables of the same name.
  static base::Result<HostProcess> Start(const std::vector<std::string>& argv,
                                         const std::vector<std::string>& env = {});
  HostProcess(HostProcess&& other) noexcept;
  HostProcess& operator=(HostProcess&&) = delete;
  ~HostProcess();

  // Writes raw bytes to the host's input.
  base::Status SendRaw(std::string_view bytes);
  // Writes one frame holding `payload`.
  base::Status Send(std::string_view payload);
  // Reads one frame, waiting at most `timeout`.
  base::Result<std::string> Receive(std::chrono::milliseconds timeout);
  // Closes the host's input: the browser's way of saying goodbye.
  void CloseInput();

  struct Exit {
    int status = -1;     // exit status, or 128 + signal
    std::string output;  // what the host wrote to standard output and nobody read
    std::string errors;  // everything the host wrote to standard error
  };
  // Closes the input, collects the rest of both outputs and waits for the end, at most `timeout`
  // (then the host is killed and an error returned).
  base::Result<Exit> Finish(std::chrono::milliseconds timeout);
  // The same without closing the input, for a caller that closes it from another thread.
  base::Result<Exit> Collect(std::chrono::milliseconds timeout);
  // Ends the host at once.
  void Kill();

 private:
  HostProcess(pid_t pid, base::UniqueFd in, base::UniqueFd out, base::UniqueFd err)
      : pid(pid), in(std::move(in)), out(std::move(out)), err(std::move(err)) {}
  base::Status ReadSome(std::chrono::steady_clock::time_point deadline);

  pid_t pid = -1;
  base::UniqueFd in, out, err;
  std::string outBuffer, errBuffer;
};

// Runs a host once with all of `input`, then collects its outputs and exit status.
base::Result<HostProcess::Exit> RunHost(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& env, std::string_view input,
                                        std::chrono::milliseconds timeout);

// This process's environment with `extra` entries (NAME=VALUE) added, replacing variables of the
// same name: the environment a started program gets.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra);

// Frames a payload with the native byte order's 4-byte length.
std::string Frame(std::string_view payload);
// The payloads of the frames that `output` holds, up to the first one cut short.
std::vector<std::string> Payloads(std::string_view output);

}  // namespace quillory::client
