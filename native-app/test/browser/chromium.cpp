#include "chromium.h"

#include "install/install.h"
#include "install/path.h"

namespace quillory::browser {

std::string ChromiumManifestDir(const std::string& profile) {
  return install::JoinPath({profile, install::ManifestDirName});
}

std::vector<std::string> ChromiumCommand(const std::string& program, const std::string& profile,
                                         const std::vector<std::string>& extensions,
                                         const std::string& url, bool automation) {
  std::string loaded;
  for (const std::string& e : extensions) loaded += (loaded.empty() ? "" : ",") + e;
  std::vector<std::string> command = {
      program, "--headless=new", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
      "--load-extension=" + loaded, "--disable-extensions-except=" + loaded,
      // This machine has no network: without these the browser keeps trying to reach it.
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--no-first-run", "--disable-quic"};
  if (automation) command.push_back("--remote-debugging-port=0");
  command.push_back(url);
  return command;
}

}  // namespace quillory::browser
