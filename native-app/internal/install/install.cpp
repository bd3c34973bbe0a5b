#include "install/install.h"

#include <algorithm>
#include <map>

#include "base/json_writer.h"
#include "install/os.h"
#include "install/path.h"

namespace quillory::install {
namespace {

base::Error wrap(std::string prefix, const base::Error& cause) {
  return base::Error::WithPrefix(prefix, cause);
}

base::Result<std::string> localAppData() {
  auto value = LookupEnv(LocalAppDataVar);
  if (!value || value->empty()) {
    return base::Fail(base::Error::New("install: %LOCALAPPDATA% is not set"));
  }
  return *value;
}

// Registry paths take "\" whatever system the code runs on.
std::string hostKey(std::string_view registryKey) {
  std::string key(registryKey);
  key += '\\';
  key += HostName;
  return key;
}

// The targets' manifest folders, each once, in table order.
std::vector<const Target*> manifestFolders(const std::vector<Target>& targets) {
  std::vector<const Target*> firsts;
  for (const Target& t : targets) {
    const bool seen = std::ranges::any_of(
        firsts, [&t](const Target* f) { return f->ManifestDir == t.ManifestDir; });
    if (!seen) firsts.push_back(&t);
  }
  return firsts;
}

}  // namespace

base::Result<std::string> BinaryDir() {
  auto base = localAppData();
  if (!base) return base::Fail(base.error());
  return JoinPath({*base, InstallDirName});
}

base::Result<std::vector<Target>> Targets() {
  auto base = localAppData();
  if (!base) return base::Fail(base.error());
  const std::string dir = JoinPath({*base, InstallDirName, ManifestDirName});
  const std::string firefoxDir = JoinPath({dir, FirefoxManifestDirName});
  return std::vector<Target>{
      {"Google Chrome", dir, "Software\\Google\\Chrome\\NativeMessagingHosts",
       ManifestForm::Chromium},
      {"Chromium", dir, "Software\\Chromium\\NativeMessagingHosts", ManifestForm::Chromium},
      {"Microsoft Edge", dir, "Software\\Microsoft\\Edge\\NativeMessagingHosts",
       ManifestForm::Chromium},
      {"Mozilla Firefox", firefoxDir, "Software\\Mozilla\\NativeMessagingHosts",
       ManifestForm::Firefox},
  };
}

std::vector<Target> PackageTargets() {
  return {
      {"Google Chrome", "/etc/opt/chrome/native-messaging-hosts", "", ManifestForm::Chromium},
      {"Chromium", "/etc/chromium/native-messaging-hosts", "", ManifestForm::Chromium},
      {"Microsoft Edge", "/etc/opt/edge/native-messaging-hosts", "", ManifestForm::Chromium},
      {"Mozilla Firefox", "/usr/lib/mozilla/native-messaging-hosts", "", ManifestForm::Firefox},
  };
}

base::Result<std::string> InstallBinary(const std::string& source) {
  auto dir = BinaryDir();
  if (!dir) return base::Fail(dir.error());
  if (auto made = MakeDirs(*dir); !made) {
    return base::Fail(wrap("install: create " + *dir + ": ", made.error()));
  }
  auto data = ReadWholeFile(source);
  if (!data) return base::Fail(wrap("install: read " + source + ": ", data.error()));
  std::string dest = JoinPath({*dir, BaseName(source)});
  if (auto wrote = WriteWholeFile(dest, *data, 0755); !wrote) {
    return base::Fail(wrap("install: write " + dest + ": ", wrote.error()));
  }
  return dest;
}

base::Status RemoveInstalledBinary() {
  auto dir = BinaryDir();
  if (!dir) return base::Fail(dir.error());
  if (auto removed = RemoveAll(*dir); !removed) {
    return base::Fail(wrap("install: remove " + *dir + ": ", removed.error()));
  }
  return {};
}

base::Status Install(std::string_view executable, std::span<const std::string> origins,
                     std::span<const std::string> addonIDs, Registry& registry) {
  auto targets = Targets();
  if (!targets) return base::Fail(targets.error());
  // Every manifest is written before any key is touched.
  std::map<std::string, std::string> written;  // folder -> manifest file
  for (const Target* t : manifestFolders(*targets)) {
    const auto allowed = t->Form == ManifestForm::Firefox ? addonIDs : origins;
    auto path = writeManifestFile(t->ManifestDir, newManifest(executable, t->Form, allowed));
    if (!path) return base::Fail(path.error());
    written[t->ManifestDir] = *path;
  }
  for (const Target& t : *targets) {
    if (auto set = setRegistryValue(registry, t.RegistryKey, written[t.ManifestDir]); !set) {
      return base::Fail(wrap("install: " + t.Browser + ": ", set.error()));
    }
  }
  return {};
}

base::Status Uninstall(Registry& registry) {
  auto targets = Targets();
  if (!targets) return base::Fail(targets.error());
  for (const Target& t : *targets) {
    const std::uint32_t code = registry.DeleteKey(hostKey(t.RegistryKey));
    if (code == 0 || code == ErrorFileNotFound) continue;  // not registered: nothing to do
    return base::Fail(
        wrap("install: " + t.Browser + ": delete registry key: ", registry.ErrorFor(code)));
  }
  for (const Target* t : manifestFolders(*targets)) {
    if (auto removed = removeManifestFile(t->ManifestDir); !removed) return removed;
  }
  return {};
}

Manifest newManifest(std::string_view executable, ManifestForm form,
                     std::span<const std::string> allowed) {
  return Manifest{
      .Name = HostName,
      .Description = "Quillory - assinatura digital local de documentos",
      .Path = std::string(executable),
      .Type = "stdio",
      .Form = form,
      .Allowed = std::vector<std::string>(allowed.begin(), allowed.end()),
  };
}

std::string encodeManifest(const Manifest& m) {
  std::string out = "{\n";
  const auto field = [&out](std::string_view key, std::string_view value) {
    out += "  \"";
    out += key;
    out += "\": ";
    base::AppendJSONString(out, value);
    out += ",\n";
  };
  field("name", m.Name);
  field("description", m.Description);
  field("path", m.Path);
  field("type", m.Type);
  out +=
      m.Form == ManifestForm::Firefox ? "  \"allowed_extensions\": [" : "  \"allowed_origins\": [";
  for (std::size_t i = 0; i < m.Allowed.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    base::AppendJSONString(out, m.Allowed[i]);
  }
  out += m.Allowed.empty() ? "]\n" : "\n  ]\n";
  out += "}\n";
  return out;
}

base::Result<std::string> writeManifestFile(const std::string& folder, const Manifest& manifest) {
  if (auto made = MakeDirs(folder); !made) {
    return base::Fail(wrap("install: create " + folder + ": ", made.error()));
  }
  std::string file = JoinPath({folder, ManifestFileName});
  const std::string text = encodeManifest(manifest);
  if (auto wrote = WriteWholeFile(file, base::AsBytes(text), 0644); !wrote) {
    return base::Fail(wrap("install: write " + file + ": ", wrote.error()));
  }
  return file;
}

base::Status removeManifestFile(const std::string& folder) {
  const std::string file = JoinPath({folder, ManifestFileName});
  if (auto removed = RemoveFile(file); !removed) {
    return base::Fail(wrap("install: remove " + file + ": ", removed.error()));
  }
  return {};
}

base::Status setRegistryValue(Registry& registry, std::string_view registryKey,
                              std::string_view manifestPath) {
  const std::string key = hostKey(registryKey);
  if (const std::uint32_t code = registry.CreateKey(key); code != 0) {
    return base::Fail(wrap("create registry key: ", registry.ErrorFor(code)));
  }
  if (const std::uint32_t code = registry.SetDefaultValue(key, manifestPath); code != 0) {
    return base::Fail(registry.ErrorFor(code));
  }
  return {};
}

}  // namespace quillory::install
