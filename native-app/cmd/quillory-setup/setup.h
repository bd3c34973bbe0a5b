#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "allowed.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/io.h"
#include "install/registry.h"

namespace quillory::setup {

// Fixed at build time.
inline constexpr char supportEmail[] = QUILLORY_SUPPORT_EMAIL;

inline constexpr char stagingPrefix[] = "quillory-setup-";
inline constexpr char stagedFileName[] = "quillory-host.exe";

// What the console flow works with; main fills it with the process's own.
struct setup {
  base::Reader& in;
  base::Writer& out;
  base::Writer& err;       // usage and command-line diagnostics only
  base::ByteView payload;  // the embedded host; empty in a setup built without it
  install::Registry& registry;
  std::string tempDir;  // where the staging folder is made
  // Gathers -check's report; main hands in the platform's probes.
  std::function<std::string(bool json, int& status)> check;
};

struct options {
  bool uninstall = false;
  bool check = false;  // report, change nothing
  bool json = false;   // with check: the report as JSON
};

// Reads the options after the program name. Returns the exit status when the program must end at
// once (0 after a help request, 2 after a bad command line), having written the usage to `err`.
std::optional<int> parseOptions(std::span<const std::string> args, options& opts,
                                base::Writer& err);

// The program after its arguments are known: parse, run, report, wait; returns the exit status.
int programMain(setup& s, std::span<const std::string> args);

base::Status run(setup& s, bool uninstall);
base::Status runInstall(setup& s);
base::Status runUninstall(setup& s);

// The payload written into a new staging folder, and how to remove that folder again.
struct staged {
  std::string path;
  std::function<void()> cleanup;
};
base::Result<staged> stagePayload(base::ByteView payload, const std::string& tempDir);

void waitForEnter(setup& s);

}  // namespace quillory::setup
