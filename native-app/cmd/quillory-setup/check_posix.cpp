// -check's probes on Linux: the host beside this program, answering VERSION, the manifests where
// Chromium-based browsers look for them in the user's folders, and those the Debian package put
// in the system's. The certificate store exists only on Windows.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "check.h"
#include "host_process.h"
#include "install/os.h"
#include "install/path.h"
#include "setup.h"

namespace quillory::setup::check {
namespace {

HostCheck checkHost(const std::string& origin) {
  HostCheck h;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  h.path = (self.parent_path() / "quillory-host").string();
  const auto size = std::filesystem::file_size(h.path, ec);
  if (ec) {
    h.detail = ec.message();
    return h;
  }
  h.size = size;
  if (access(h.path.c_str(), X_OK) != 0) {
    h.state = HostState::NotStarted;
    h.detail = "sem permissao de execucao";
    return h;
  }
  auto ran = client::RunHost({h.path, origin}, {}, client::Frame(versionRequest),
                             std::chrono::milliseconds(hostAnswerLimit));
  if (!ran) {
    h.state = HostState::NoAnswer;
    h.detail = ran.error().Text();
    return h;
  }
  if (ran->output.size() < 4) {
    h.state = HostState::NoAnswer;
    h.detail = "terminou sem responder (status " + std::to_string(ran->status) + ")";
    if (!ran->errors.empty()) h.detail += ": " + ran->errors.substr(0, ran->errors.find('\n'));
    return h;
  }
  auto [state, detail] = JudgeHostOutput(ran->output, QUILLORY_VERSION);
  h.state = state;
  h.detail = std::move(detail);
  return h;
}

std::vector<RegistrationCheck> checkManifests(const std::string& hostPath,
                                              const std::string& origin) {
  std::vector<RegistrationCheck> out;
  const auto home = install::LookupEnv("HOME");
  const std::string config = install::LookupEnv("XDG_CONFIG_HOME")
                                 .value_or(install::JoinPath({home.value_or(""), ".config"}));
  const std::array<std::pair<const char*, const char*>, 3> browsers = {{
      {"Google Chrome", "google-chrome"},
      {"Chromium", "chromium"},
      {"Microsoft Edge", "microsoft-edge"},
  }};
  for (const auto& [browser, folder] : browsers) {
    const std::string dir = install::JoinPath({config, folder, install::ManifestDirName});
    const std::string file = install::JoinPath({dir, install::ManifestFileName});
    out.push_back(
        CheckManifestFile(browser, dir, file, hostPath, install::ManifestForm::Chromium, origin));
  }
  return out;
}

// Whether this user may run the file, as a browser started by this user would.
FileState probeExecutable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return FileState::Missing;
  return S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0 ? FileState::Executable
                                                                : FileState::NotExecutable;
}

}  // namespace

Report Gather(install::Registry*) {
  const std::string origin = extensionOrigin();
  Report r;
  r.host = checkHost(origin);
  r.registrations = checkManifests(r.host.path, origin);
  r.package = CheckPackagedManifests("/", origin, firefoxAddonID, probeExecutable);
  return r;
}

}  // namespace quillory::setup::check
