#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "allowed.h"
#include "chain/chain.h"
#include "install/install.h"
#include "install/path.h"
#include "signer/key_provider.h"
#include "x509/certificate.h"

// `quillory-setup -check`: what is installed, registered and listed, and why not. The probes
// that look at the system are per platform (check_windows, check_posix); the facts they gather,
// the report's texts, its JSON form and the exit status are decided here.
namespace quillory::setup::check {

enum class HostState {
  Answers,       // answered VERSION with this setup's version
  Missing,       // no file where the setup puts it
  NotStarted,    // the file exists but would not start
  NoAnswer,      // started, but gave no valid answer within the limit
  OtherVersion,  // answered with another version: "desatualizado"
};

struct HostCheck {
  std::string path;
  std::uint64_t size = 0;   // with a file
  std::string fileVersion;  // its version resource, where the platform has one
  HostState state = HostState::Missing;
  std::string detail;  // the error, or the version it answered
};

// Which registration a browser uses.
enum class Scope {
  None,     // none it would use
  User,     // HKEY_CURRENT_USER (or, on Linux, the user's manifest folder)
  Machine,  // HKEY_LOCAL_MACHINE: the whole computer's, from the MSI
};

// What one hive holds for a browser: the default value of its com.quillory.host key.
struct RegistryEntry {
  bool found = false;
  std::string manifest;  // the value: the manifest file's path
};

// A browser policy that stops the host or the extension, with what to ask the administrator.
struct PolicyProblem {
  std::string policy;    // its name, as the administrator's tools show it
  std::string location;  // the registry key it was read from
  std::string text;      // the report's line
};

// The policies of one Chromium-based browser that -check judges, as the browser takes them: a
// value from HKEY_LOCAL_MACHINE wins over one from HKEY_CURRENT_USER. A list policy is a key
// whose values "1", "2", ... hold the entries.
struct BrowserPolicies {
  std::string key;  // beneath the hive: SOFTWARE\Policies\Google\Chrome and so on
  std::optional<std::uint32_t> userLevelHosts;  // NativeMessagingUserLevelHosts
  std::string userLevelHostsAt;                 // the key it was read from
  struct List {
    std::vector<std::string> entries;
    std::string at;  // the key it was read from; empty when not set
  };
  List nativeBlock, nativeAllow, extensionBlock, extensionAllow;
};

struct RegistrationCheck {
  std::string browser;
  std::string location;  // the registry key used, or the manifest folder where no registry is
  std::string manifest;  // the manifest file it leads to, when known
  std::string problem;   // empty when the registration works
  // Of the origins or add-on IDs this build admits, those the manifest names (it needs one).
  std::vector<std::string> admits;
  Scope scope = Scope::User;
  std::string hostPath;  // the program the manifest names, made absolute
  std::string unused;    // a registration the browser leaves aside, and why
  std::vector<PolicyProblem> policies;
};

struct ChainCheck {
  std::size_t length = 0;  // issuers found above the certificate
  chain::Stop stop;        // Why::None: complete
};

struct CertificateCheck {
  // A listed certificate whose key did not open silently: the code; the verdict stands.
  std::uint32_t keyError = 0;
  std::string subject;  // common names
  std::string issuer;
  std::string notBefore;  // RFC 3339
  std::string notAfter;
  std::string thumbprint;  // SHA-1, upper-case hexadecimal, as Windows shows it
  signer::Verdict verdict;
  std::string kind;  // listed ones: A1 or A3
  std::string provider;
  std::string keyInterface;  // CNG or CryptoAPI
  bool expired = false;
  bool notYetValid = false;
  std::optional<ChainCheck> chain;  // listed ones
};

// A PKCS#11 token, where the certificates come from tokens (Linux).
struct TokenCheck {
  std::string label, manufacturer, model;
  std::string kind;  // A1 (software) or A3 (hardware)
  bool loginRequired = false;
  std::string pinState;  // empty, or why the PIN needs care (few tries left, locked)
  std::string error;     // why its certificates could not be read
};

struct StoreCheck {
  bool available = false;  // false on systems without the Windows store, or when "MY" failed
  std::string error;       // why not, when there is a store
  std::vector<CertificateCheck> certificates;
  bool fromTokens = false;  // the certificates are those of PKCS#11 tokens, not of "MY"
  std::vector<TokenCheck> tokens;
};

// The OpenSSL the host uses (Linux): the system's shared library, or a copy linked into the host.
struct OpenSSLCheck {
  std::string host;        // its version text ("OpenSSL 3.0.17 1 Jul 2025"); empty: unknown
  bool shared = false;     // the host loads the system's library
  std::string system;      // the system's library's version text
  std::string systemPath;  // where the system's library was loaded from
  bool older = false;      // the host's copy is older than the system's
};

struct Report {
  HostCheck host;
  std::optional<OpenSSLCheck> openssl;  // where the host's OpenSSL can be told (Linux)
  std::vector<RegistrationCheck> registrations;
  // Linux: the system-wide manifests of the Debian package, empty when it is not installed;
  // nothing where there is no such package.
  std::optional<std::vector<RegistrationCheck>> package;
  StoreCheck store;
};

// The OpenSSL version text a build carries ("OpenSSL 3.0.17 1 Jul 2025", as OpenSSL_version
// gives it) found in `bytes`; for a build without that text, "OpenSSL " and its default
// provider's version ("OpenSSL 3.0.17"); else empty.
std::string FindOpenSSLVersion(std::string_view bytes);
// Whether OpenSSL version text `a` names an older release than `b` (major, minor, patch); false
// when either cannot be read.
bool OlderOpenSSL(std::string_view a, std::string_view b);
// Which OpenSSL a host uses, from its file's bytes: a copy of its own when they carry OpenSSL's
// version (FindOpenSSLVersion), else the system's library when they name libcrypto.so.3 for the
// loader.
OpenSSLCheck JudgeHostOpenSSL(std::string_view hostBytes, std::string system,
                              std::string systemPath);

// What the probe found at the path a packaged manifest names.
enum class FileState { Executable, Missing, NotExecutable };

// What -check gathers on this system (check_windows, check_posix).
Report Gather(install::Registry* registry);

// Adds to each listed certificate its chain, built as the host's listing builds it: one builder
// over the host's HTTP client and one budget for them all. `certs` go with `checks`, in order.
void AddChains(std::vector<CertificateCheck>& checks,
               const std::vector<x509::CertificatePtr>& certs);

// One registration whose manifest is the file at `manifestPath`, which must admit one of `wanted`
// (origins or add-on IDs, as `form` says). With `hostPath`, the manifest must name that program;
// without it, any program that exists.
RegistrationCheck CheckManifestFile(std::string browser, std::string location,
                                    std::string manifestPath, std::string_view hostPath,
                                    install::ManifestForm form,
                                    std::span<const std::string> wanted);

// The Debian package's manifests as found under `root` ("/" on a running system): none when the
// package left none of them there, else one check per browser, each one naming the packaged host
// and admitting one of `allowed`'s extensions or add-ons, and the host a file that can be run
// (`probe`, given its path under `root`).
std::vector<RegistrationCheck> CheckPackagedManifests(
    std::string_view root, const Allowed& allowed,
    const std::function<FileState(const std::string&)>& probe);
// Each browser's registration as the browser will find it: the key it uses (by
// ChooseRegistration and the browser's policies), its manifest, the host it names, the policies
// that stop it, and a registration it leaves aside. Its manifest must admit one of `allowed`.
std::vector<RegistrationCheck> CheckRegistrations(install::Registry& registry,
                                                  const Allowed& allowed);
// The host -check starts: the one the first working registration names, else the one the
// per-user setup installs.
std::string HostToAsk(const std::vector<RegistrationCheck>& registrations);

// The registration a browser uses, by its own order: the current user's first where user-level
// hosts are allowed, else (or when the user has none) the machine's. A key without a value
// counts as none.
Scope ChooseRegistration(const RegistryEntry& user, const RegistryEntry& machine,
                         bool userLevelAllowed);
// Whether the policies let the browser use a per-user registration (they do unless
// NativeMessagingUserLevelHosts is 0).
bool UserLevelHostsAllowed(const BrowserPolicies& policies);
// The policies that stop the host, or every one of `extensionIDs` (while one of them may run, the
// host serves it), each with its line. `onlyUserRegistered`: the user has a registration and the
// machine none, so that NativeMessagingUserLevelHosts = 0 leaves the browser without the host.
std::vector<PolicyProblem> JudgePolicies(const BrowserPolicies& policies, bool onlyUserRegistered,
                                         std::span<const std::string> extensionIDs);
// A list policy's entries from a key's values: "1", "2", ... up to the first missing number.
std::vector<std::string> PolicyListEntries(const std::map<std::string, std::string>& values);
// The manifest's "path" made absolute: a relative one is taken from the manifest's folder, as
// Chromium and Firefox take it on Windows.
std::string ResolveHostPath(std::string_view manifestPath, std::string_view path,
                            install::PathStyle style = install::NativeStyle);

// A certificate's line in the report, judged with the listing's verdict.
CertificateCheck DescribeCertificate(const x509::Certificate& cert, signer::Verdict verdict,
                                     std::string provider, std::string keyInterface,
                                     std::chrono::sys_seconds now);

// A manifest judged against what it must hold.
struct ManifestJudgement {
  std::string problem;              // empty when nothing is wrong
  std::vector<std::string> admits;  // those of `wanted` it names, in `wanted`'s order
};
// A manifest that must admit one of `wanted` at least. With `hostPath`, its "path" must be that
// program.
ManifestJudgement JudgeManifest(std::string_view text, std::string_view hostPath,
                                install::ManifestForm form, std::span<const std::string> wanted);

// Reads the host's answer to VERSION: the state and, for another version, the version given.
std::pair<HostState, std::string> JudgeVersionAnswer(std::string_view answer,
                                                     std::string_view wanted);
// The same from everything the host wrote: the answer is its first frame.
std::pair<HostState, std::string> JudgeHostOutput(std::string_view output, std::string_view wanted);

// 0 when the host answers and at least one browser's registration works; 1 otherwise.
int ExitStatus(const Report& report);
// The report in Portuguese, ending with what to do (nothing when all is well).
std::string ReportText(const Report& report);
// The same facts as one JSON document, with stable English member names.
std::string ReportJSON(const Report& report);

// The VERSION request the check sends.
inline constexpr char versionRequest[] = R"({"type":"VERSION","nonce":"quillory-check"})";
// How long the host may take to answer it.
inline constexpr std::chrono::seconds hostAnswerLimit{5};

}  // namespace quillory::setup::check
