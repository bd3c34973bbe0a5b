#pragma once

#include <string>
#include <vector>

#include "base/error.h"

// How the tests run Firefox: headless on a fresh profile that installs the test extension
// unsigned, with HOME in the test's own folder.
namespace quillory::browser {

// Where Firefox looks for user-level native-messaging hosts, beneath HOME.
std::string FirefoxManifestDir(const std::string& home);

// An extension for the profile: its add-on ID and the folder of its files, or its packed .xpi;
// the host of its moz-extension:// pages (empty: Firefox picks one at random).
struct FirefoxExtension {
  std::string id;
  std::string dir;
  std::string xpi;
  std::string uuid;
};

// Turns a copy of the test extension into a Firefox one: the add-on ID in its manifest, and its
// worker run as a background script.
base::Status MakeFirefoxExtension(const std::string& dir, const std::string& id);

// Writes a new profile that installs `extensions` and keeps the browser on loopback.
base::Status WriteFirefoxProfile(const std::string& profile,
                                 const std::vector<FirefoxExtension>& extensions);

// Opens `url` in the browser's window. With `automation`, WebDriver BiDi listens on a loopback
// port of the browser's choice, which it writes to the profile's WebDriverBiDiServer.json.
std::vector<std::string> FirefoxCommand(const std::string& program, const std::string& profile,
                                        const std::string& url, bool automation);

}  // namespace quillory::browser
