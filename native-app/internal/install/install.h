#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "install/registry.h"

// Puts the host in the user's profile, writes its native-messaging manifests and registers them
// for Google Chrome, Chromium, Microsoft Edge and Mozilla Firefox under HKEY_CURRENT_USER; and
// removes all that.
namespace quillory::install {

inline constexpr char HostName[] = "com.quillory.host";
inline constexpr char ManifestFileName[] = "com.quillory.host.json";
inline constexpr char InstallDirName[] = "Quillory";
inline constexpr char ManifestDirName[] = "NativeMessagingHosts";
// Firefox's manifest folder, beneath the manifest folder: its manifest has the same file name.
inline constexpr char FirefoxManifestDirName[] = "Firefox";
inline constexpr char LocalAppDataVar[] = "LOCALAPPDATA";

// Chromium-based browsers name the extensions allowed to start the host by origin
// ("allowed_origins"), Firefox by add-on ID ("allowed_extensions"); each rejects a manifest in
// the other's form.
enum class ManifestForm { Chromium, Firefox };

// One browser's registration.
struct Target {
  std::string Browser;      // display name, for error texts
  std::string ManifestDir;  // the folder of the manifest file
  std::string RegistryKey;  // under HKEY_CURRENT_USER, the browser's native-messaging hosts key
  ManifestForm Form;
};

// The native-messaging manifest.
struct Manifest {
  std::string Name;
  std::string Description;
  std::string Path;
  std::string Type;
  ManifestForm Form;
  std::vector<std::string> Allowed;  // extension origins or add-on IDs, as Form says
};

// The Debian package's host, and where the package puts each browser's manifest: the folders that
// Chrome, Chromium, Edge and Firefox read system-wide manifests from on Linux (Debian's firefox-esr
// reads /usr/lib/mozilla only, never /usr/lib64/mozilla).
inline constexpr char PackagedHostPath[] = "/usr/lib/quillory/quillory-host";
// Chrome, Chromium and Edge, then Firefox, each with a folder of its own. The folder is the whole
// registration, so RegistryKey stays empty.
std::vector<Target> PackageTargets();

// %LOCALAPPDATA%\Quillory.
base::Result<std::string> BinaryDir();
// Chrome, Chromium and Edge, in that order, sharing one manifest folder; then Firefox, with a
// folder of its own.
base::Result<std::vector<Target>> Targets();

// Copies the file into the installed folder under its own base name; returns the copy's path.
base::Result<std::string> InstallBinary(const std::string& source);
// Removes the installed folder with everything in it.
base::Status RemoveInstalledBinary();

// Writes each manifest folder's manifest, then registers every target, stopping at the first
// failure. `origins` go into the Chromium form, `addonIDs` into the Firefox form.
base::Status Install(std::string_view executable, std::span<const std::string> origins,
                     std::span<const std::string> addonIDs, Registry& registry);
// Removes every target's registration, then the manifests.
base::Status Uninstall(Registry& registry);

Manifest newManifest(std::string_view executable, ManifestForm form,
                     std::span<const std::string> allowed);
// The manifest file's bytes: indented JSON and one final line feed.
std::string encodeManifest(const Manifest& manifest);
// Writes the manifest into `folder`, creating it; returns the file's path.
base::Result<std::string> writeManifestFile(const std::string& folder, const Manifest& manifest);
base::Status removeManifestFile(const std::string& folder);
// Sets the default value of the key com.quillory.host beneath `registryKey` to the path.
base::Status setRegistryValue(Registry& registry, std::string_view registryKey,
                              std::string_view manifestPath);

}  // namespace quillory::install
