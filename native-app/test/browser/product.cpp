#include "product.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "host_process.h"
#include "install/os.h"
#include "install/path.h"
#include "x509/certificate.h"

namespace quillory::browser {
namespace {

using nlohmann::json;

base::Result<json> ReadManifest(const std::string& dir) {
  const std::string path = install::JoinPath({dir, "manifest.json"});
  auto data = install::ReadWholeFile(path);
  if (!data) return base::Fail(data.error());
  json doc = json::parse(base::AsText(*data), nullptr, false);
  if (!doc.is_object()) return base::Fail(base::Error::New(path + ": not a JSON object"));
  return doc;
}

}  // namespace

std::string IdentifierOfKey(const std::string& key64) {
  auto der = base::Base64Decode(key64);
  if (!der) return "";
  std::string id = base::HexLower(x509::SHA256(*der)).substr(0, 32);
  for (char& c : id) c = static_cast<char>(c <= '9' ? 'a' + (c - '0') : 'a' + 10 + (c - 'a'));
  return id;
}

base::Result<ProductExtension> BuildProductExtension(const std::string& node,
                                                     const std::string& out) {
  const std::string script = install::JoinPath({QUILLORY_SOURCE_DIR, "extension", "build.mjs"});
  auto built =
      client::RunHost({node, script, "--package", "--out", out}, {}, "", std::chrono::seconds(60));
  if (!built) return base::Fail(built.error());
  if (built->status != 0) {
    return base::Fail(base::Error::New("extension/build.mjs failed: " + built->errors));
  }
  ProductExtension product;
  product.chromiumDir = install::JoinPath({out, "chromium"});
  auto chromium = ReadManifest(product.chromiumDir);
  if (!chromium) return base::Fail(chromium.error());
  auto firefox = ReadManifest(install::JoinPath({out, "firefox"}));
  if (!firefox) return base::Fail(firefox.error());
  product.chromiumID = IdentifierOfKey(chromium->value("key", ""));
  product.version = chromium->value("version", "");
  product.addonID =
      firefox->value(json::json_pointer("/browser_specific_settings/gecko/id"), std::string());
  product.firefoxXPI =
      install::JoinPath({out, "quillory-extension-" + product.version + "-firefox.xpi"});
  return product;
}

}  // namespace quillory::browser
