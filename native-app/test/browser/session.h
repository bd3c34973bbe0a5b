#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"

namespace quillory::browser {

// One step of an extension's script.
struct Step {
  std::string name;         // unique in the session; the report comes back under it
  std::string channel;      // "message": sendNativeMessage per request; "port": one connectNative
  nlohmann::json requests;  // the requests, in order
  bool hold = false;        // port: ask the harness (onHold) before disconnecting
  int padding = 0;          // characters of filler added to every request
};

// A copy of the test extension with its script. Without the fixed key Chromium derives the
// identifier from the copy's folder, so it is not the one the host manifest allows.
struct Extension {
  bool fixedKey = true;
  std::string addonID;  // Firefox: the add-on ID given in the copy's manifest
  std::vector<Step> steps;
};

enum class BrowserKind { Chromium, Firefox };

// One browser start: a fresh profile, the host manifest where that browser looks for it (in the
// profile for Chromium, in a HOME of the session's own for Firefox), the extensions installed
// from copies, their reports collected over loopback HTTP. A fake zenity that approves unless its
// text holds "recusar" comes first on the PATH the browser passes on.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session's own folder (removed at the end).
  const std::string& Dir() const { return dir; }

  struct Options {
    BrowserKind kind = BrowserKind::Chromium;
    std::string program;   // the browser
    std::string hostPath;  // "path" of the host manifest
    // The manifest's allowed extensions: origins for Chromium, add-on IDs for Firefox.
    std::vector<std::string> allowed;
    std::vector<Extension> extensions;
    std::vector<std::string> env;    // NAME=VALUE for the browser and its hosts
    std::chrono::seconds bound{60};  // for the whole run
    std::function<void(const std::string& step)> onHold;
  };
  // Runs the browser until every extension has finished its script, at most `bound`, then ends
  // it. An error tells what did not happen.
  base::Status Run(const Options& options);

  // The host manifest's file for a browser.
  std::string ManifestFile(BrowserKind kind) const;

  // The report of a step, null when none came.
  nlohmann::json Report(const std::string& step) const;
  // What the browser and its hosts wrote to standard output and error.
  std::string BrowserLog() const;
  // The --text argument of every fake zenity call.
  std::vector<std::string> ZenityTexts() const;

 private:
  std::string Prepare(std::size_t index, const Extension& ext, const std::string& server) const;
  std::string ManifestDir(BrowserKind kind) const;

  std::string dir;
  mutable std::mutex mu;
  std::condition_variable changed;
  std::map<std::string, nlohmann::json> reports;
  int done = 0;
};

}  // namespace quillory::browser
