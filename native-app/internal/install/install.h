#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "install/registry.h"

// Puts the host in the user's profile, writes its native-messaging manifest and registers it
// for Google Chrome, Chromium and Microsoft Edge under HKEY_CURRENT_USER; and removes all that.
namespace quillory::install {

inline constexpr char kHostName[] = "com.quillory.host";
inline constexpr char kManifestFileName[] = "com.quillory.host.json";
inline constexpr char kInstallDirName[] = "Quillory";
inline constexpr char kManifestDirName[] = "NativeMessagingHosts";
inline constexpr char kLocalAppDataVar[] = "LOCALAPPDATA";

// One browser's registration.
struct Target {
  std::string Browser;      // display name, for error texts
  std::string ManifestDir;  // the folder of the manifest file
  std::string RegistryKey;  // under HKEY_CURRENT_USER, the browser's native-messaging hosts key
};

// The native-messaging manifest.
struct Manifest {
  std::string Name;
  std::string Description;
  std::string Path;
  std::string Type;
  std::vector<std::string> AllowedOrigins;
};

// %LOCALAPPDATA%\Quillory.
base::Result<std::string> BinaryDir();
// Chrome, Chromium and Edge, in that order, sharing one manifest folder.
base::Result<std::vector<Target>> Targets();

// Copies the file into the installed folder under its own base name; returns the copy's path.
base::Result<std::string> InstallBinary(const std::string& source);
// Removes the installed folder with everything in it.
base::Status RemoveInstalledBinary();

// Writes the manifest and registers it for every target, stopping at the first failure.
base::Status Install(std::string_view executable, std::span<const std::string> origins,
                     Registry& registry);
// Removes every target's registration, then the manifest.
base::Status Uninstall(Registry& registry);

Manifest newManifest(std::string_view executable, std::span<const std::string> origins);
// The manifest file's bytes: indented JSON and one final line feed.
std::string encodeManifest(const Manifest& manifest);
// Writes the manifest into `folder`, creating it; returns the file's path.
base::Result<std::string> writeManifestFile(const std::string& folder, const Manifest& manifest);
base::Status removeManifestFile(const std::string& folder);
// Sets the default value of the key com.quillory.host beneath `registryKey` to the path.
base::Status setRegistryValue(Registry& registry, std::string_view registryKey,
                              std::string_view manifestPath);

}  // namespace quillory::install
