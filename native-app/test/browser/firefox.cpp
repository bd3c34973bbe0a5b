#include "firefox.h"

#include <nlohmann/json.hpp>

#include "install/os.h"
#include "install/path.h"

namespace quillory::browser {
namespace {

using nlohmann::json;

// An unattended browser on a machine without network: unsigned extensions from the profile
// install and start enabled; updates, telemetry, safe browsing and the other background services
// stay off, and the few that cannot be switched off go to a closed loopback port. It speaks
// Portuguese, the extension's default language: its language pack (firefox-esr-l10n-pt-br) lies
// beside the program, so the application's scope is enabled with the profile's.
constexpr char UserJS[] = R"(user_pref("xpinstall.signatures.required", false);
user_pref("intl.locale.requested", "pt-BR");
user_pref("extensions.autoDisableScopes", 0);
user_pref("extensions.enabledScopes", 5);
user_pref("extensions.update.enabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("extensions.blocklist.enabled", false);
user_pref("extensions.systemAddon.update.enabled", false);
user_pref("app.update.auto", false);
user_pref("app.update.disabledForTesting", true);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.page", 0);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.search.update", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("browser.safebrowsing.update.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("toolkit.telemetry.unified", false);
user_pref("toolkit.telemetry.server", "http://127.0.0.1:1");
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("network.http.speculative-parallel-limit", 0);
user_pref("media.gmp-manager.updateEnabled", false);
user_pref("media.gmp-manager.url", "http://127.0.0.1:1");
user_pref("services.settings.server", "http://127.0.0.1:1");
user_pref("geo.provider.network.url", "");
user_pref("browser.region.network.url", "");
user_pref("devtools.console.stdout.chrome", true);
)";

base::Result<json> ReadJSON(const std::string& path) {
  auto data = install::ReadWholeFile(path);
  if (!data) return base::Fail(data.error());
  json doc = json::parse(base::AsText(*data), nullptr, false);
  if (doc.is_discarded()) return base::Fail(base::Error::New(path + ": not JSON"));
  return doc;
}

base::Status WriteText(const std::string& path, const std::string& text) {
  return install::WriteWholeFile(path, base::AsBytes(text), 0644);
}

}  // namespace

std::string FirefoxManifestDir(const std::string& home) {
  return install::JoinPath({home, ".mozilla", "native-messaging-hosts"});
}

base::Status MakeFirefoxExtension(const std::string& dir, const std::string& id) {
  const std::string path = install::JoinPath({dir, "manifest.json"});
  auto manifest = ReadJSON(path);
  if (!manifest) return base::Fail(manifest.error());
  const json worker = (*manifest)["background"]["service_worker"];
  // Firefox names the extension by this ID and has no service workers for extensions; the
  // key that fixes Chromium's identifier means nothing to it.
  manifest->erase("key");
  (*manifest)["background"] = {{"scripts", json::array({worker})}};
  (*manifest)["browser_specific_settings"] = {{"gecko", {{"id", id}}}};
  return WriteText(path, manifest->dump(2));
}

base::Status WriteFirefoxProfile(const std::string& profile,
                                 const std::vector<FirefoxExtension>& extensions) {
  const std::string installed = install::JoinPath({profile, "extensions"});
  if (auto made = install::MakeDirs(installed); !made) return made;
  json uuids = json::object();
  for (const FirefoxExtension& e : extensions) {
    if (!e.uuid.empty()) uuids[e.id] = e.uuid;
  }
  std::string prefs = UserJS;
  if (!uuids.empty()) {
    prefs += "user_pref(\"extensions.webextensions.uuids\", " + json(uuids.dump()).dump() + ");\n";
  }
  if (auto wrote = WriteText(install::JoinPath({profile, "user.js"}), prefs); !wrote) return wrote;
  // A file named after the add-on ID installs the extension: a text file holding its folder
  // unpacked, a file ID.xpi the packed extension, as Firefox itself keeps what a user installs.
  for (const FirefoxExtension& e : extensions) {
    if (e.xpi.empty()) {
      if (auto wrote = WriteText(install::JoinPath({installed, e.id}), e.dir); !wrote) return wrote;
      continue;
    }
    auto packed = install::ReadWholeFile(e.xpi);
    if (!packed) return base::Fail(packed.error());
    auto wrote =
        install::WriteWholeFile(install::JoinPath({installed, e.id + ".xpi"}), *packed, 0644);
    if (!wrote) return wrote;
  }
  return {};
}

std::vector<std::string> FirefoxCommand(const std::string& program, const std::string& profile,
                                        const std::string& url, bool automation) {
  std::vector<std::string> command = {program, "--headless", "--no-remote", "--profile", profile};
  if (automation) {
    command.insert(command.end(), {"--remote-debugging-port", "0"});
  }
  command.push_back(url);
  return command;
}

}  // namespace quillory::browser
