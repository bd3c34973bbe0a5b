#pragma once

#include <string>

#include "base/error.h"

// The product extension, built from the tree by its own build script as a release builds it.
namespace quillory::browser {

struct ProductExtension {
  std::string chromiumDir;  // the unpacked Chromium form
  std::string chromiumID;   // the identifier its fixed key gives it
  std::string firefoxXPI;   // the packed Firefox form
  std::string addonID;      // the add-on ID in the Firefox form
  std::string version;
};

// Runs `node extension/build.mjs --package --out OUT`.
base::Result<ProductExtension> BuildProductExtension(const std::string& node,
                                                     const std::string& out);

// The identifier Chromium gives an extension with this key (base64 DER SubjectPublicKeyInfo):
// the first 32 hex digits of the SHA-256 of the DER, written with the letters a to p.
std::string IdentifierOfKey(const std::string& key64);

}  // namespace quillory::browser
