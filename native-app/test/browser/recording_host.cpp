#include "recording_host.h"

#include <filesystem>
#include <fstream>

#include "base/io.h"
#include "install/os.h"
#include "messaging/framing.h"

namespace quillory::browser {

namespace fs = std::filesystem;
using nlohmann::json;

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

base::Status WriteRecordingHost(const std::string& script, const std::vector<std::string>& command,
                                const std::string& recordDir) {
  if (auto made = install::MakeDirs(recordDir); !made) return made;
  std::string run;
  for (const std::string& word : command) run += ShellQuote(word) + " ";
  // tee copies the input into the record and on into a FIFO, from which the host, which takes
  // the script's place, reads. Nothing but the host holds the browser's end of its output, so
  // the browser sees the host end when it ends.
  const std::string record = ShellQuote(recordDir) + "/host-$$";
  const std::string text =
      "#!/bin/sh\n"
      "printf '%s\\n' \"$@\" >" +
      record +
      ".args\n"
      "mkfifo " +
      record +
      ".fifo\n"
      "exec 3<&0\n"
      "tee " +
      record + " <&3 >" + record +
      ".fifo 2>/dev/null &\n"
      "exec " +
      run + "\"$@\" <" + record + ".fifo 3<&-\n";
  return install::WriteWholeFile(script, base::AsBytes(text), 0755);
}

std::vector<RecordedHost> RecordedHosts(const std::string& recordDir) {
  std::vector<RecordedHost> hosts;
  std::error_code err;
  for (const auto& entry : fs::directory_iterator(recordDir, err)) {
    if (entry.path().extension() != ".args") continue;
    RecordedHost host;
    std::ifstream args(entry.path());
    for (std::string line; std::getline(args, line);) host.args.push_back(line);
    auto data = install::ReadWholeFile(fs::path(entry.path()).replace_extension().string());
    if (data) {
      base::BytesReader in(std::move(*data));
      // A host that ended early leaves the rest of a frame unread: what it read whole counts.
      for (auto payload = messaging::readFramed(in); payload; payload = messaging::readFramed(in)) {
        const std::string text(base::AsText(*payload));
        json request = json::parse(text, nullptr, false);
        host.requests.push_back(request.is_discarded() ? json{{"unparsable", text}} : request);
      }
    }
    hosts.push_back(std::move(host));
  }
  return hosts;
}

}  // namespace quillory::browser
