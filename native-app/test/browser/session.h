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

// One call of the fake zenity.
struct ZenityCall {
  bool entry = false;  // a PIN prompt (--entry); otherwise a confirmation (--question)
  std::string text;    // its --text argument
};

// One browser start: a fresh profile, the host manifest where that browser looks for it (in the
// profile for Chromium, in a HOME of the session's own for Firefox), the test extensions installed
// from copies, the product extension as a user installs it, and the test page on two loopback
// origins (http://127.0.0.1:PORT, and http://localhost:OTHER for its frame); their reports are
// collected over loopback HTTP. A fake zenity that approves unless its text holds "recusar", and
// answers a PIN prompt with 1234, comes first on the PATH the browser passes on.
//
// What the server answers: /report/NAME?JSON keeps a report, /done ends a script (every test
// extension and the page send it once), /hold/STEP lets the test look at a held port. The page
// also has /page/ (this folder's page/), /web/ (the library and the demo), /ready (answered once
// the test extensions have finished, so that their dialogs and the page's never mix),
// /manifest/NAME (puts one of `manifests` in place) and /dialog/hold, /dialog/wait,
// /dialog/release (keep the next confirmation dialog open until released).
//
// The product extension asks the person in its consent window before a page sees a certificate.
// With `consentOrigin` set, the browser starts with its automation endpoint open and a consent
// answerer (puppeteer/consent-answerer.mjs, on puppeteer-core) runs beside it: it attaches to the
// browser, asks /consent what to do with each consent window, reports what the window showed
// (consent-1, consent-2, ...) and then does it. The page chooses with /consent/share (check every
// certificate and press "Permitir"; the choice at the start) and /consent/leave (leave the window
// alone, for the page to give up).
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
    std::string hostPath;  // "path" of the host manifest; empty: no manifest at first
    // The manifest's allowed extensions: origins for Chromium, add-on IDs for Firefox.
    std::vector<std::string> allowed;
    std::vector<Extension> extensions;
    std::vector<std::string> env;    // NAME=VALUE for the browser and its hosts
    std::chrono::seconds bound{60};  // for the whole run
    std::function<void(const std::string& step)> onHold;
    // The product extension as a user installs it: the unpacked Chromium folder, or Firefox's .xpi.
    std::string product;
    std::string productAddonID;  // Firefox: the add-on ID in the .xpi's manifest
    // The test page's query (page/index.html?QUERY&other=ORIGIN for its frame); empty: no page.
    std::string page;
    // Manifests the page may put in place, by name: the host's "path", "" for no manifest.
    std::map<std::string, std::string> manifests;
    // Holds ("hold"), waits for ("wait") and releases ("release") a confirmation dialog; false
    // when that failed. Unset: the fake zenity does it.
    std::function<bool(const std::string& action)> dialog;
    // The product extension's origin, whose consent windows the answerer answers; empty: none.
    std::string consentOrigin;
    std::string productUUID;  // Firefox: the host of the product extension's moz-extension:// pages
  };
  // Runs the browser until every extension has finished its script, at most `bound`, then ends
  // it. An error tells what did not happen.
  base::Status Run(const Options& options);

  // The origins of the test page and of its frame, once the run has started.
  const std::string& PageOrigin() const { return pageOrigin; }
  const std::string& FrameOrigin() const { return frameOrigin; }

  // The host manifest's file for a browser.
  std::string ManifestFile(BrowserKind kind) const;

  // The report of a step, null when none came.
  nlohmann::json Report(const std::string& step) const;
  // What the browser and its hosts wrote to standard output and error.
  std::string BrowserLog() const;
  // What the consent answerer wrote (its failures).
  std::string AnswererLog() const;
  // Every fake zenity call, in the order they were made.
  std::vector<ZenityCall> ZenityCalls() const;

 private:
  std::string Prepare(std::size_t index, const Extension& ext, const std::string& server) const;
  std::string ManifestDir(BrowserKind kind) const;
  base::Status PutManifest(const Options& o, const std::string& hostPath) const;
  bool FakeZenityDialog(const std::string& action);

  std::string dir;
  mutable std::mutex mu;
  std::condition_variable changed;
  std::map<std::string, nlohmann::json> reports;
  int done = 0;
  std::size_t callsWhenHeld = 0;
  std::string consentAction = "share";
  std::string pageOrigin, frameOrigin;
};

}  // namespace quillory::browser
