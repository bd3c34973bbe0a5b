#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/chain.h"
#include "install/install.h"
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

struct RegistrationCheck {
  std::string browser;
  std::string location;     // the registry key, or the manifest folder where no registry is
  std::string manifest;     // the manifest file it leads to, when known
  std::string problem;      // empty when the registration works
  std::string machineWide;  // the manifest of a registration in HKEY_LOCAL_MACHINE, if any
};

struct ChainCheck {
  std::size_t length = 0;  // issuers found above the certificate
  chain::Stop stop;        // Why::None: complete
};

struct CertificateCheck {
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

struct Report {
  HostCheck host;
  std::vector<RegistrationCheck> registrations;
  // Linux: the system-wide manifests of the Debian package, empty when it is not installed;
  // nothing where there is no such package.
  std::optional<std::vector<RegistrationCheck>> package;
  StoreCheck store;
};

// What the probe found at the path a packaged manifest names.
enum class FileState { Executable, Missing, NotExecutable };

// What -check gathers on this system (check_windows, check_posix).
Report Gather(install::Registry* registry);

// Adds to each listed certificate its chain, built as the host's listing builds it: one builder
// over the host's HTTP client and one budget for them all. `certs` go with `checks`, in order.
void AddChains(std::vector<CertificateCheck>& checks,
               const std::vector<x509::CertificatePtr>& certs);

// One registration whose manifest is the file at `manifestPath`.
RegistrationCheck CheckManifestFile(std::string browser, std::string location,
                                    std::string manifestPath, std::string_view hostPath,
                                    install::ManifestForm form, std::string_view allowed);

// The Debian package's manifests as found under `root` ("/" on a running system): none when the
// package left none of them there, else one check per browser, each one naming the packaged host
// and admitting the extension (`origin`) or the add-on (`addonID`), and the host a file that can
// be run (`probe`, given its path under `root`).
std::vector<RegistrationCheck> CheckPackagedManifests(
    std::string_view root, std::string_view origin, std::string_view addonID,
    const std::function<FileState(const std::string&)>& probe);

// A certificate's line in the report, judged with the listing's verdict.
CertificateCheck DescribeCertificate(const x509::Certificate& cert, signer::Verdict verdict,
                                     std::string provider, std::string keyInterface,
                                     std::chrono::sys_seconds now);

// What is wrong with a manifest for the host at `hostPath` that must admit `allowed`; empty
// when nothing is.
std::string ManifestProblem(std::string_view text, std::string_view hostPath,
                            install::ManifestForm form, std::string_view allowed);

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
