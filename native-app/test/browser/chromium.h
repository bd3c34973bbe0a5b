#pragma once

#include <string>
#include <vector>

// How the tests run Chromium: headless on a fresh profile, with unpacked extensions.
namespace quillory::browser {

// Where Chromium started on `profile` looks for user-level native-messaging hosts.
std::string ChromiumManifestDir(const std::string& profile);

// The command line, kept off the network, loading only the extension folders given and opening
// `url`.
std::vector<std::string> ChromiumCommand(const std::string& program, const std::string& profile,
                                         const std::vector<std::string>& extensions,
                                         const std::string& url);

}  // namespace quillory::browser
