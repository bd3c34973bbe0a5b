#pragma once

#include <string>
#include <vector>

// How the tests run Chromium: headless on a fresh profile, with unpacked extensions.
namespace quillory::browser {

// Where Chromium started on `profile` looks for user-level native-messaging hosts.
std::string ChromiumManifestDir(const std::string& profile);

// The command line, kept off the network, loading only the extension folders given and opening
// `url`. With `automation`, CDP listens on a loopback port of the browser's choice, which it
// writes to the profile's DevToolsActivePort.
std::vector<std::string> ChromiumCommand(const std::string& program, const std::string& profile,
                                         const std::vector<std::string>& extensions,
                                         const std::string& url, bool automation);

}  // namespace quillory::browser
