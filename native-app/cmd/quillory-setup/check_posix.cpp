// -check's probes on Linux: the host beside this program, answering VERSION, the OpenSSL it uses,
// the manifests where
// Chromium-based browsers look for them in the user's folders, those the Debian package put in
// the system's, and the PKCS#11 tokens judged by the listing's own code.
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "check.h"
#include "host_process.h"
#include "install/os.h"
#include "install/path.h"
#include "setup.h"
#include "signer/pkcs11/token.h"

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

// The host's OpenSSL, beside the system's: the library this program was linked with and loaded
// as any program here loads it.
OpenSSLCheck checkOpenSSL(const std::string& hostPath) {
  Dl_info where{};
  const bool found =
      dladdr(reinterpret_cast<void*>(&OpenSSL_version), &where) != 0 && where.dli_fname != nullptr;
  auto bytes = install::ReadWholeFile(hostPath);
  return JudgeHostOpenSSL(bytes ? base::AsText(*bytes) : std::string_view(),
                          OpenSSL_version(OPENSSL_VERSION), found ? where.dli_fname : "");
}

std::vector<RegistrationCheck> checkManifests(const std::string& hostPath, const Allowed& allowed) {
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
    out.push_back(CheckManifestFile(browser, dir, file, hostPath, install::ManifestForm::Chromium,
                                    allowed.entries(install::ManifestForm::Chromium)));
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

std::string pinState(CK_FLAGS flags) {
  if (flags & CKF_USER_PIN_LOCKED) return "PIN BLOQUEADO";
  if (flags & CKF_USER_PIN_FINAL_TRY) return "ultima tentativa de PIN antes do bloqueio";
  if (flags & CKF_USER_PIN_COUNT_LOW) return "poucas tentativas de PIN restantes";
  return "";
}

StoreCheck checkTokens() {
  StoreCheck s;
  s.fromTokens = true;
  auto fns = pkcs11::ProxyModule();
  if (!fns) {
    s.error = fns.error().Text();
    return s;
  }
  auto tokens = signer::pkcs11::examineTokens(**fns);
  if (!tokens) {
    s.error = tokens.error().Text();
    return s;
  }
  s.available = true;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::vector<x509::CertificatePtr> certs;
  for (signer::pkcs11::Token& t : *tokens) {
    s.tokens.push_back({t.label, t.manufacturer, t.model, signer::pkcs11::kindOfSlot(t.slotFlags),
                        (t.tokenFlags & CKF_LOGIN_REQUIRED) != 0, pinState(t.tokenFlags), t.error});
    for (signer::pkcs11::TokenCertificate& c : t.certificates) {
      if (!c.cert) continue;  // not a certificate the listing can read
      CertificateCheck check =
          DescribeCertificate(*c.cert, c.verdict, signer::pkcs11::keyProviderOf(t), "PKCS#11", now);
      if (c.verdict.reason == signer::Fitness::Fit) check.kind = s.tokens.back().kind;
      s.certificates.push_back(std::move(check));
      certs.push_back(c.cert);
    }
  }
  AddChains(s.certificates, certs);
  return s;
}

}  // namespace

Report Gather(install::Registry*) {
  const Allowed allowed = buildAllowed();
  Report r;
  // The host answers VERSION whoever asks; it is asked as our own extension would.
  r.host = checkHost(extensionOrigin(allowed.extensionIDs.front()));
  if (r.host.state != HostState::Missing) r.openssl = checkOpenSSL(r.host.path);
  r.registrations = checkManifests(r.host.path, allowed);
  r.package = CheckPackagedManifests("/", allowed, probeExecutable);
  r.store = checkTokens();
  return r;
}

}  // namespace quillory::setup::check
