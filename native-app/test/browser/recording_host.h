#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"

// A host manifest's "path" that keeps a copy of every byte the host reads: a script that passes
// its standard input through tee into the host command (which takes the script's process), and
// notes the arguments the browser gave, one record per host start. What the browser really sent
// to a host is read back from there.
namespace quillory::browser {

// Single quotes for the shell.
std::string ShellQuote(const std::string& s);

// Writes the script `script` that records into `recordDir` and runs `command` with the
// arguments the browser gives.
base::Status WriteRecordingHost(const std::string& script, const std::vector<std::string>& command,
                                const std::string& recordDir);

// One host start: the browser's arguments, and the requests the host read, in order, each a JSON
// value (a payload that is not JSON stands as {"unparsable": text}).
struct RecordedHost {
  std::vector<std::string> args;
  std::vector<nlohmann::json> requests;
};

// Every host started through the script, in no particular order.
std::vector<RecordedHost> RecordedHosts(const std::string& recordDir);

}  // namespace quillory::browser
