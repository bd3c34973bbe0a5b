#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "install/install.h"

// The extensions that may start the host, fixed at build time (QUILLORY_EXTENSION_IDS,
// QUILLORY_FIREFOX_ADDON_IDS): the setup, the Debian package's manifests, the MSI's (checked
// against these) and -check all take them from here.
namespace quillory::setup {

// The extension as Chromium-based browsers name it in a manifest's allowed_origins.
inline std::string extensionOrigin(std::string_view id) {
  return "chrome-extension://" + std::string(id) + "/";
}

// Whom the manifests admit: any of these extensions and add-ons.
struct Allowed {
  std::vector<std::string> extensionIDs;  // Chromium, our key's first
  std::vector<std::string> addonIDs;      // Firefox

  // What a manifest of this form lists: each extension's origin, or each add-on ID.
  std::vector<std::string> entries(install::ManifestForm form) const {
    if (form == install::ManifestForm::Firefox) return addonIDs;
    std::vector<std::string> origins;
    for (const std::string& id : extensionIDs) origins.push_back(extensionOrigin(id));
    return origins;
  }
};

// This build's.
inline Allowed buildAllowed() { return {{QUILLORY_EXTENSION_IDS}, {QUILLORY_FIREFOX_ADDON_IDS}}; }

}  // namespace quillory::setup
