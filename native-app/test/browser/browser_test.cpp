// Chromium and Firefox drive the host end to end, in two ways. The test extension, installed from a
// copy in a fresh profile, sends the requests of its script through sendNativeMessage and
// connectNative and reports every answer and every browser error to this harness. The product
// extension, built by its own script and installed as a user has it, serves the test page
// (page/), which uses the page library on two loopback origins and reports what it got. One
// browser start per group: each browser with the Linux host, Chromium with the Windows host under
// Wine (and Firefox with it for the test extension), and each browser once more without a usable
// host, and Chromium with the Linux host signing on a SoftHSM2 token. The hosts run through a
// script that records what they read.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "allowed.h"
#include "base/base64.h"
#include "front_door.h"
#include "host_process.h"
#include "processes.h"
#include "product.h"
#include "recording_host.h"
#include "session.h"
#include "verify.h"
#include "x509/certificate.h"

namespace quillory::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The identifier that the key in extension/manifest.json gives the test extension.
constexpr char ExtensionID[] = "nipaapkffeofkgimncmhphbdhdmoehje";
const std::string Origin = std::string("chrome-extension://") + ExtensionID + "/";
// The add-on ID the Firefox groups give the test extension.
constexpr char AddonID[] = "assinatura-teste@quillory.example";
constexpr char StrangerAddonID[] = "outra@quillory.example";
constexpr char Site[] = "https://app.example.com";
constexpr char DialogTitle[] = "Quillory - Assinatura digital";

const base::Bytes Digest(32, 0x5A);
const std::string Digest64 = base::Base64Encode(Digest);

json Request(const std::string& type, const std::string& nonce) {
  json r = {{"type", type}, {"nonce", nonce}};
  if (type != "VERSION") r["origin"] = Site;
  return r;
}

json Sign(const std::string& nonce) {
  json r = Request("SIGN", nonce);
  r["cert_id"] = "memory-test-cert";
  r["hash"] = Digest64;
  return r;
}

json Batch(const std::string& nonce, const std::vector<std::string>& hints) {
  json r = Request("SIGN_BATCH", nonce);
  r["cert_id"] = "memory-test-cert";
  r["items"] = json::array();
  for (const std::string& h : hints) {
    r["items"].push_back({{"hash", Digest64}, {"hash_algorithm", "SHA-256"}, {"document_hint", h}});
  }
  return r;
}

const json VersionAnswer =
    json::parse(R"({"api":"1.0","result":"ok","host_version":")" QUILLORY_VERSION R"("})");

json WithNonce(json answer, const std::string& nonce) {
  answer["nonce"] = nonce;
  return answer;
}

// The answers of a step in order; a browser error stands as {"error": text}.
std::vector<json> Results(const json& report) {
  std::vector<json> out;
  if (!report.is_object() || !report.contains("results")) return out;
  for (const json& r : report["results"]) out.push_back(r.contains("answer") ? r["answer"] : r);
  return out;
}

// What Results gives for a step whose one request the browser answered with an error.
std::vector<json> BrowserError(const std::string& text) { return {json{{"error", text}}}; }

// The test signer's one certificate, as a CERT answer lists it.
x509::CertificatePtr ListedCertificate(const json& answer) {
  EXPECT_EQ(answer.value("result", ""), "ok") << answer.dump();
  if (!answer.contains("certificates") || answer["certificates"].size() != 1) {
    ADD_FAILURE() << "want one certificate: " << answer.dump();
    return nullptr;
  }
  const json& c = answer["certificates"][0];
  EXPECT_EQ(c.value("id", ""), "memory-test-cert");
  EXPECT_EQ(c.value("kind", ""), "A1");
  auto der = base::Base64Decode(c.value("certificate_der", ""));
  if (!der) return nullptr;
  auto cert = x509::Certificate::Parse(*der);
  EXPECT_TRUE(cert) << cert.error().Text();
  return cert ? *cert : nullptr;
}

void ExpectSignedBy(const x509::CertificatePtr& cert, const json& signature) {
  ASSERT_TRUE(cert != nullptr);
  auto sig = base::Base64Decode(signature.is_string() ? signature.get<std::string>() : "");
  ASSERT_TRUE(sig && !sig->empty()) << signature.dump();
  auto verified = client::VerifyDigestSignature(*cert, Digest, *sig);
  EXPECT_TRUE(verified) << verified.error().Text();
}

// A step's report; when it is missing, the failure tells how the run ended and what the browser
// and the hosts logged.
// A step of two one-shot messages, nonces PREFIX1 and PREFIX2: a VERSION, then a CERT that lists
// a certificate.
void ExpectVersionThenCert(const json& report, const std::string& prefix) {
  const auto answers = Results(report);
  ASSERT_EQ(answers.size(), 2u) << report.dump();
  EXPECT_EQ(answers[0], WithNonce(VersionAnswer, prefix + "1"));
  EXPECT_EQ(answers[1].value("nonce", ""), prefix + "2");
  EXPECT_NE(ListedCertificate(answers[1]), nullptr);
}

json StepReport(const Session& session, const base::Status& run, const std::string& step) {
  json report = session.Report(step);
  if (report.is_null()) {
    ADD_FAILURE() << "no report for step " << step << ": "
                  << (run ? std::string("the run ended normally") : run.error().Text())
                  << "\nbrowser log:\n"
                  << session.BrowserLog();
  }
  return report;
}

// The steps that both browsers run against the Linux host: one port that signs, approves a batch
// and has one declined, then one-shot messages.
Step LinuxPortStep() {
  return Step{.name = "port",
              .channel = "port",
              .requests = {Request("VERSION", "p1"), Request("CERT", "p2"), Sign("p3"),
                           Batch("p4", {"a.pdf", "b.pdf"}), Batch("p5", {"recusar.pdf"}),
                           Request("CERT", "p6")},
              .hold = true};
}
Step LinuxMessagesStep() {
  return Step{.name = "messages",
              .channel = "message",
              .requests = {Request("VERSION", "m1"), Request("CERT", "m2")}};
}

// Notes the host that serves the port while the harness holds it open (found by its whole command
// line), and follows it to its end.
class PortHost {
 public:
  explicit PortHost(CommandLine command) : command(std::move(command)) {}
  ~PortHost() { delete tracer; }

  void Find() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      found = FindProcesses([this](const CommandLine& args) { return args == command; });
      if (found.size() == 1) break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    if (found.size() == 1) tracer = new ExitTracer(found[0]);
  }
  // After the run: how the host ended.
  void Wait() {
    if (tracer != nullptr) exit = tracer->Wait(10s);
  }

  // One host served the port and ended with status 0 after the disconnect.
  void ExpectOneHostThatEndedCleanly() const {
    EXPECT_EQ(found.size(), 1u) << "host processes started as "
                                << ::testing::PrintToString(command);
    ASSERT_TRUE(exit) << exit.error().Text();
    EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0)
        << "wait status " << *exit << " after disconnect";
  }

 private:
  const CommandLine command;
  std::vector<pid_t> found;
  ExitTracer* tracer = nullptr;
  base::Result<int> exit = base::Fail(base::Error::New("not followed"));
};

void ExpectPortAnsweredInOrder(const json& report) {
  const auto answers = Results(report);
  ASSERT_EQ(answers.size(), 6u) << report.dump();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].value("nonce", ""), "p" + std::to_string(i + 1)) << answers[i].dump();
  }
  EXPECT_EQ(answers[0], WithNonce(VersionAnswer, "p1"));
  // The test signer makes a new certificate at every start: one host lists the same one twice.
  EXPECT_EQ(answers[1]["certificates"], answers[5]["certificates"]);
}

void ExpectPortSignaturesVerify(const json& report) {
  const auto answers = Results(report);
  ASSERT_EQ(answers.size(), 6u) << report.dump();
  ASSERT_EQ(answers[2].value("result", ""), "ok") << answers[2].dump();
  ASSERT_EQ(answers[3].value("result", ""), "ok") << answers[3].dump();
  ASSERT_EQ(answers[3]["signatures"].size(), 2u) << answers[3].dump();
  const auto cert = ListedCertificate(answers[1]);
  ExpectSignedBy(cert, answers[2]["signature"]);
  for (const json& item : answers[3]["signatures"]) {
    EXPECT_EQ(item.value("result", ""), "ok") << item.dump();
    ExpectSignedBy(cert, item["signature"]);
  }
}

// The test signer asks nothing for a single signing: the fake zenity saw the two batches only.
void ExpectPortBatchesAskedTheDialog(const Session& session, const json& report) {
  const auto answers = Results(report);
  ASSERT_EQ(answers.size(), 6u) << report.dump();
  EXPECT_EQ(answers[4], json::parse(R"({"nonce":"p5","api":"1.0","result":"user_cancelled"})"));
  // The test extension's dialogs: those that name its site.
  std::vector<std::string> texts;
  for (const ZenityCall& call : session.ZenityCalls()) {
    if (call.text.find(Site) != std::string::npos) texts.push_back(call.text);
  }
  std::sort(texts.begin(), texts.end());
  const std::string head =
      std::string("Um site esta solicitando sua assinatura digital.\n\nSite: ") + Site + "\n";
  const std::string tail = "Certificado: Quillory Test Signer\n\nDeseja continuar?";
  EXPECT_EQ(texts, (std::vector<std::string>{head + "Documentos (1):\n- recusar.pdf\n" + tail,
                                             head + "Documentos (2):\n- a.pdf\n- b.pdf\n" + tail}));
}

// Adds the product extension and the test page to a group. Without node the group is skipped
// (scripts/deps installs it); any other failure, such as a broken extension build, fails it.
bool AddFrontDoor(FrontDoor& door, Session& session, Session::Options& o, const std::string& flows,
                  const std::vector<std::string>& host, std::string& skip, std::string& broken) {
  if (FindOnPath("node").empty()) {
    skip = "node is not installed (scripts/deps installs it)";
    return false;
  }
  auto added = door.Add(session, o, flows, host);
  if (!added) broken = "the product extension: " + added.error().Text();
  return added.has_value();
}

// The browser program of each kind, found on PATH; the reason to skip when it is missing.
std::string BrowserProgram(BrowserKind kind, std::string& skip) {
  const std::string name = kind == BrowserKind::Firefox ? "firefox-esr" : "chromium";
  const std::string program = FindOnPath(name);
  if (program.empty()) skip = name + " is not installed (scripts/deps installs it)";
  return program;
}

// ---------------------------------------------------------------------------------------------
// The Linux host, its manifest "path" the recording script, one group per browser. Beside the
// test extension runs a second one that the manifest does not allow: for Chromium the same code
// without the fixed key, for Firefox the same code under another add-on ID. Then the test page
// runs its flows through the product extension. Firefox finds the manifest in the HOME that the
// session gives it.

template <BrowserKind Kind>
class LinuxHostOf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const bool firefox = Kind == BrowserKind::Firefox;
    const std::string browser = BrowserProgram(Kind, skip);
    if (!skip.empty()) return;
    session = new Session;
    watcher = new HostWatcher(QUILLORY_HOST_PATH);
    // The port's host, by the arguments the browser gives it: Chromium the caller's origin,
    // Firefox the manifest's path and the caller's add-on ID.
    portHost =
        new PortHost(firefox ? CommandLine{QUILLORY_HOST_PATH, session->ManifestFile(Kind), AddonID}
                             : CommandLine{QUILLORY_HOST_PATH, Origin});
    Session::Options o;
    o.kind = Kind;
    o.program = browser;
    // The manifest as the setup, the MSI and the Debian package write it: every extension and
    // add-on this build admits. The test presets admit the test extension second, as a release
    // built with a store's ID admits that one: the test extension, under a key that is not ours,
    // connects and signs through it, and the product extension under ours serves the page.
    const install::ManifestForm form =
        firefox ? install::ManifestForm::Firefox : install::ManifestForm::Chromium;
    o.allowed = setup::buildAllowed().entries(form);
    if (std::ranges::find(o.allowed, firefox ? AddonID : Origin) == o.allowed.end()) {
      broken =
          "this build does not admit the test extension: configure it with the linux-debug "
          "preset, which admits it beside ours";
      return;
    }
    frontDoor = new FrontDoor;
    if (!AddFrontDoor(*frontDoor, *session, o, "main", {QUILLORY_HOST_PATH}, skip, broken)) return;
    std::vector<Step> steps = {LinuxPortStep(), LinuxMessagesStep()};
    if (!firefox) {
      steps.push_back(Step{.name = "oversize",
                           .channel = "message",
                           .requests = {Request("VERSION", "o1")},
                           .padding = 600000});
    }
    o.extensions = {
        Extension{.addonID = AddonID, .steps = steps},
        Extension{
            .fixedKey = false,
            .addonID = StrangerAddonID,
            .steps = {Step{
                .name = "stranger", .channel = "message", .requests = {Request("VERSION", "x1")}}}},
    };
    // Following the host's end with ptrace keeps LeakSanitizer (which needs ptrace itself) out of
    // the sanitizer build's hosts; the whole-program tests check leaks.
    o.env = {"QUILLORY_TEST_SIGNER=1", "ASAN_OPTIONS=detect_leaks=0"};
    o.bound = 120s;
    o.onHold = [](const std::string&) { portHost->Find(); };
    run = session->Run(o);
    frontDoor->Finish(*session, run);
    watcher->Stop();
    portHost->Wait();
  }
  static void TearDownTestSuite() {
    delete frontDoor;
    delete portHost;
    delete watcher;
    delete session;
  }
  void SetUp() override {
    if (!skip.empty()) GTEST_SKIP() << skip;
    if (!broken.empty()) FAIL() << broken;
  }
  static json Report(const std::string& step) { return StepReport(*session, run, step); }

  static inline std::string skip, broken;
  static inline Session* session = nullptr;
  static inline HostWatcher* watcher = nullptr;
  static inline base::Status run;
  static inline PortHost* portHost = nullptr;
  static inline FrontDoor* frontDoor = nullptr;
};

using LinuxHost = LinuxHostOf<BrowserKind::Chromium>;
using FirefoxLinuxHost = LinuxHostOf<BrowserKind::Firefox>;

TEST_F(LinuxHost, OnePortAnswersInOrderFromOneHostThatEndsCleanly) {
  ExpectPortAnsweredInOrder(Report("port"));
  portHost->ExpectOneHostThatEndedCleanly();
}
TEST_F(LinuxHost, VersionAndCertThroughOneShotMessages) {
  ExpectVersionThenCert(Report("messages"), "m");
}
TEST_F(LinuxHost, SignAndApprovedBatchVerifyAgainstTheListedCertificate) {
  ExpectPortSignaturesVerify(Report("port"));
}
TEST_F(LinuxHost, BatchesAskTheDialogOnThePathTheBrowserPassed) {
  ExpectPortBatchesAskedTheDialog(*session, Report("port"));
}

TEST_F(FirefoxLinuxHost, OnePortAnswersInOrderFromOneHostThatEndsCleanly) {
  ExpectPortAnsweredInOrder(Report("port"));
  portHost->ExpectOneHostThatEndedCleanly();
}
TEST_F(FirefoxLinuxHost, VersionAndCertThroughOneShotMessages) {
  ExpectVersionThenCert(Report("messages"), "m");
}
TEST_F(FirefoxLinuxHost, SignAndApprovedBatchVerifyAgainstTheListedCertificate) {
  ExpectPortSignaturesVerify(Report("port"));
}
TEST_F(FirefoxLinuxHost, BatchesAskTheDialogOnThePathTheBrowserPassed) {
  ExpectPortBatchesAskedTheDialog(*session, Report("port"));
}

// The test page through the product extension: the same flows in each browser. Each listing
// opens the extension's consent window, which the session's consent answerer answers through the
// browser's automation protocol (see session.h).
#define FRONT_DOOR_TESTS(Group, zenity)                                                      \
  TEST_F(Group, PageStatus) { frontDoor->ExpectStatus(); }                                   \
  TEST_F(Group, PageListing) { frontDoor->ExpectListing(); }                                 \
  TEST_F(Group, PageSignVerifiedWithWebCrypto) { frontDoor->ExpectSignVerifiedInThePage(); } \
  TEST_F(Group, PageBatchOfThreeVerified) { frontDoor->ExpectBatchOfThreeVerified(); }       \
  TEST_F(Group, PageOriginAndNonceComeFromTheExtension) {                                    \
    frontDoor->ExpectOriginAndNonceFromTheExtension();                                       \
  }                                                                                          \
  TEST_F(Group, PageDigestOf33BytesNeverReachesTheHost) {                                    \
    frontDoor->ExpectDigestOf33BytesNeverReachesTheHost();                                   \
  }                                                                                          \
  TEST_F(Group, PageUnsharedCertificateNeverReachesTheHost) {                                \
    frontDoor->ExpectUnsharedCertificateNeverReachesTheHost();                               \
  }                                                                                          \
  TEST_F(Group, PageAndFrameListingsGivenUp) {                                               \
    frontDoor->ExpectListingsGivenUpWhileTheConsentWindowWaits();                            \
  }                                                                                          \
  TEST_F(Group, PageSecondSigningIsBusy) { frontDoor->ExpectSecondSigningBusy(); }           \
  TEST_F(Group, FrameOfAnotherOriginSignsUnderItsOwn) {                                      \
    frontDoor->ExpectFrameSignsUnderItsOwnOrigin(zenity);                                    \
  }                                                                                          \
  TEST_F(Group, PageRequestsShareOneHost) { frontDoor->ExpectOneHost(); }

FRONT_DOOR_TESTS(LinuxHost, true)
FRONT_DOOR_TESTS(FirefoxLinuxHost, true)

// The manifest names ours first, then the second extension; both served above.
TEST_F(LinuxHost, ManifestOfTheBuildAdmitsOurKeyFirstAndTheSecond) {
  std::ifstream in(session->ManifestFile(BrowserKind::Chromium));
  const json manifest = json::parse(in, nullptr, false);
  EXPECT_EQ(manifest.value("allowed_origins", json()),
            json({"chrome-extension://" + frontDoor->ProductID() + "/", Origin}));
}
TEST_F(FirefoxLinuxHost, ManifestOfTheBuildAdmitsOurAddOnFirstAndTheSecond) {
  std::ifstream in(session->ManifestFile(BrowserKind::Firefox));
  const json manifest = json::parse(in, nullptr, false);
  EXPECT_EQ(manifest.value("allowed_extensions", json()), json({frontDoor->ProductID(), AddonID}));
}

TEST_F(LinuxHost, FixedKeyGivesTheAllowedIdentifier) {
  std::ifstream in(fs::path(QUILLORY_EXTENSION_DIR) / "manifest.json");
  const json manifest = json::parse(in);
  EXPECT_EQ(IdentifierOfKey(manifest.value("key", "")), ExtensionID);
  EXPECT_EQ(Report("port").value("id", ""), ExtensionID);
}

TEST_F(FirefoxLinuxHost, AddOnIDFromTheManifest) {
  EXPECT_EQ(Report("port").value("id", ""), AddonID);
}

TEST_F(LinuxHost, OversizedRequestEndsTheHostWithItsFatalLine) {
  // The host ends as soon as it has read the length. The browser says so, or, when the host is
  // gone while it is still writing the rest of the message, reports the failed write.
  const auto results = Results(Report("oversize"));
  EXPECT_TRUE(results == BrowserError("Native host has exited.") ||
              results == BrowserError("Error when communicating with the native messaging host."))
      << json(results).dump();
  // The browser hands the hosts' standard error on to its own: the fatal line of the oversized
  // request is the only line any host wrote.
  std::vector<std::string> hostLines;
  std::istringstream log(session->BrowserLog());
  for (std::string line; std::getline(log, line);) {
    if (line.find("quillory-host") != std::string::npos ||
        line.find("Sanitizer") != std::string::npos ||
        line.find("runtime error") != std::string::npos) {
      hostLines.push_back(line);
    }
  }
  ASSERT_EQ(hostLines.size(), 1u) << session->BrowserLog();
  EXPECT_TRUE(hostLines[0].ends_with(
      " quillory-host: read request: messaging: message exceeds 524288 bytes"))
      << hostLines[0];
}

TEST_F(LinuxHost, ExtensionOutsideAllowedOriginsIsRefusedWithoutAHost) {
  const json report = Report("stranger");
  const std::string id = report.value("id", "");
  ASSERT_EQ(id.size(), 32u) << report.dump();
  EXPECT_NE(id, ExtensionID);
  EXPECT_EQ(Results(report),
            BrowserError("Access to the specified native messaging host is forbidden."));
  EXPECT_TRUE(watcher->Seen("chrome-extension://" + id + "/").empty());
  EXPECT_FALSE(watcher->Seen(Origin).empty()) << "the watcher saw no host at all";
}

// Firefox answers an add-on that the manifest does not name as if there were no host at all.
TEST_F(FirefoxLinuxHost, AddOnOutsideAllowedExtensionsIsRefusedWithoutAHost) {
  const json report = Report("stranger");
  EXPECT_EQ(report.value("id", ""), StrangerAddonID);
  EXPECT_EQ(Results(report), BrowserError("No such native application com.quillory.host"));
  EXPECT_TRUE(watcher->Seen(StrangerAddonID).empty());
  EXPECT_FALSE(watcher->Seen(AddonID).empty()) << "the watcher saw no host at all";
}

// ---------------------------------------------------------------------------------------------
// The Linux host with its token signer, in Chromium: a SoftHSM2 token that softhsm-token.sh makes
// in the session's folder, which the host sees through p11-kit's proxy module (SOFTHSM2_CONF on
// the environment the browser passes on), and the fake zenity answering the dialog and the PIN
// prompt. The test page lists the token's certificates (the consent answerer sharing both),
// signs with each, and signs a batch.

class TokenHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string browser = BrowserProgram(BrowserKind::Chromium, skip);
    if (!skip.empty()) return;
    if (FindOnPath("softhsm2-util").empty() || FindOnPath("pkcs11-tool").empty() ||
        !fs::exists(QUILLORY_P11KIT_PROXY)) {
      skip = "softhsm2-util, pkcs11-tool or " QUILLORY_P11KIT_PROXY
             " is missing (scripts/deps installs them)";
      return;
    }
    session = new Session;
    tokenDir = session->Dir() + "/token";
    auto made = client::RunHost(
        {FindOnPath("bash"), QUILLORY_SOURCE_DIR "/native-app/test/softhsm-token.sh", tokenDir}, {},
        "", 60s);
    if (!made || made->status != 0) {
      broken = "softhsm-token.sh: " + (made ? made->errors : made.error().Text());
      return;
    }
    Session::Options o;
    o.kind = BrowserKind::Chromium;
    o.program = browser;
    frontDoor = new FrontDoor;
    if (!AddFrontDoor(*frontDoor, *session, o, "token", {QUILLORY_HOST_PATH}, skip, broken)) return;
    o.env = {"SOFTHSM2_CONF=" + tokenDir + "/softhsm2.conf"};
    run = session->Run(o);
    frontDoor->Finish(*session, run);
  }
  static void TearDownTestSuite() {
    delete frontDoor;
    delete session;
  }
  void SetUp() override {
    if (!skip.empty()) GTEST_SKIP() << skip;
    if (!broken.empty()) FAIL() << broken;
  }

  static inline std::string skip, broken, tokenDir;
  static inline Session* session = nullptr;
  static inline base::Status run;
  static inline FrontDoor* frontDoor = nullptr;
};

TEST_F(TokenHost, PageListsTheTokensSigningCertificates) {
  frontDoor->ExpectTokenListing(tokenDir);
}
TEST_F(TokenHost, PageSignsWithEachCertificateVerified) {
  frontDoor->ExpectEachCertificateSignsVerified();
}
TEST_F(TokenHost, PageBatchOfThreeVerified) { frontDoor->ExpectBatchOfThreeVerified(); }
TEST_F(TokenHost, PINAskedAfterTheDialogOncePerRequest) {
  frontDoor->ExpectPINOncePerRequestAfterTheDialog();
}
TEST_F(TokenHost, PageRequestsShareOneHost) { frontDoor->ExpectOneHost(); }

// ---------------------------------------------------------------------------------------------
// The Windows host under Wine: the manifest's "path" is a script that execs Wine with it. The
// batch dialog is the real message box on the X display, answered with xdotool.

// Approves every confirmation dialog that appears (Left moves to OK, Return presses it), until
// stopped, except while the page holds dialogs: then it leaves them open and only tells whether
// one is there.
class DialogApprover {
 public:
  explicit DialogApprover(std::string xdotool)
      : xdotool(std::move(xdotool)), thread([this] { Run(); }) {}
  ~DialogApprover() {
    stop = true;
    thread.join();
  }
  int Approved() const { return approved; }

  // The page's /dialog/ actions.
  bool Control(const std::string& action) {
    if (action == "hold" || action == "release") {
      held = action == "hold";
      return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!Dialog().empty()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  std::string Dialog() const {
    auto found =
        client::RunHost({xdotool, "search", "--onlyvisible", "--name", DialogTitle}, {}, "", 10s);
    return found ? found->output.substr(0, found->output.find('\n')) : std::string();
  }
  void Run() {
    while (!stop) {
      const std::string window = held ? std::string() : Dialog();
      if (window.empty()) {
        std::this_thread::sleep_for(200ms);
        continue;
      }
      (void)client::RunHost({xdotool, "windowfocus", "--sync", window}, {}, "", 10s);
      auto keys = client::RunHost({xdotool, "key", "Left", "Return"}, {}, "", 10s);
      if (keys && keys->status == 0) ++approved;
      // Until that box has gone: it is not pressed twice.
      for (int i = 0; i < 50 && Dialog() == window; ++i) std::this_thread::sleep_for(100ms);
    }
  }
  const std::string xdotool;
  std::atomic<bool> stop = false;
  std::atomic<bool> held = false;
  std::atomic<int> approved = 0;
  std::thread thread;
};

// One group per browser, each with its own browser start.
template <BrowserKind Kind>
class WineHostOf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const bool firefox = Kind == BrowserKind::Firefox;
    const std::string browser = BrowserProgram(Kind, skip);
    const std::string wine = QUILLORY_WINE;
    const std::string xdotool = FindOnPath("xdotool");
    if (!skip.empty()) return;
    if (!fs::exists(QUILLORY_WINDOWS_HOST)) {
      skip = std::string("the Windows host is not built at ") + QUILLORY_WINDOWS_HOST +
             " (build the windows preset first, or set QUILLORY_WINDOWS_HOST)";
    } else if (wine.empty() || std::getenv("WINEPREFIX") == nullptr) {
      skip = "Wine is not installed, or no WINEPREFIX was given";
    } else if (std::getenv("DISPLAY") == nullptr || xdotool.empty()) {
      skip = "no X display or no xdotool for the message box (run under xvfb-run)";
    }
    if (!skip.empty()) return;

    session = new Session;
    Session::Options o;
    o.kind = Kind;
    o.program = browser;
    o.allowed = {firefox ? AddonID : Origin};
    const std::vector<std::string> host = {wine, QUILLORY_WINDOWS_HOST};
    // The page's flows in Chromium; Firefox drives the Windows host with the test extension only.
    if (!firefox) {
      frontDoor = new FrontDoor;
      if (!AddFrontDoor(*frontDoor, *session, o, "main", host, skip, broken)) return;
    } else {
      o.hostPath = session->Dir() + "/recorded-host";
      if (auto wrote = WriteRecordingHost(o.hostPath, host, session->Dir() + "/host-records");
          !wrote) {
        skip = wrote.error().Text();
        return;
      }
    }
    o.extensions = {Extension{
        .addonID = AddonID,
        .steps = {Step{.name = "wine-messages",
                       .channel = "message",
                       .requests = {Request("VERSION", "w1"), Request("CERT", "w2")}},
                  Step{.name = "wine-port",
                       .channel = "port",
                       .requests = {Request("CERT", "w3"), Sign("w4"), Batch("w5", {"w.pdf"})}}}}};
    o.env = {"QUILLORY_TEST_SIGNER=1"};
    o.bound = 180s;
    {
      DialogApprover approver(xdotool);
      o.dialog = [&](const std::string& action) { return approver.Control(action); };
      run = session->Run(o);
      approved = approver.Approved() > 0;
    }
    if (frontDoor != nullptr) frontDoor->Finish(*session, run);
    // Ends the Wine processes of this test's prefix, and waits for its server to leave.
    const std::string server = (fs::path(wine).parent_path() / "wineserver").string();
    (void)client::RunHost({server, "-k"}, {}, "", 30s);
    (void)client::RunHost({server, "-w"}, {}, "", 30s);
  }
  static void TearDownTestSuite() {
    delete frontDoor;
    delete session;
  }
  void SetUp() override {
    if (!skip.empty()) GTEST_SKIP() << skip;
    if (!broken.empty()) FAIL() << broken;
  }
  static json Report(const std::string& step) { return StepReport(*session, run, step); }

  void ExpectVersionAndCertThroughOneShotMessages() {
    ExpectVersionThenCert(Report("wine-messages"), "w");
  }
  void ExpectSignAndBatchApprovedInTheMessageBoxVerify() {
    const json report = Report("wine-port");
    const auto answers = Results(report);
    ASSERT_EQ(answers.size(), 3u) << report.dump();
    EXPECT_TRUE(approved) << "nobody pressed OK in the message box";
    ASSERT_EQ(answers[1].value("result", ""), "ok") << answers[1].dump();
    ASSERT_EQ(answers[2].value("result", ""), "ok") << answers[2].dump();
    ASSERT_EQ(answers[2]["signatures"].size(), 1u) << answers[2].dump();
    EXPECT_EQ(answers[2]["signatures"][0].value("result", ""), "ok");
    const auto cert = ListedCertificate(answers[0]);
    ExpectSignedBy(cert, answers[1]["signature"]);
    ExpectSignedBy(cert, answers[2]["signatures"][0]["signature"]);
  }

  static inline std::string skip, broken;
  static inline Session* session = nullptr;
  static inline base::Status run;
  static inline bool approved = false;
  static inline FrontDoor* frontDoor = nullptr;
};

using WineHost = WineHostOf<BrowserKind::Chromium>;
using FirefoxWineHost = WineHostOf<BrowserKind::Firefox>;

TEST_F(WineHost, VersionAndCertThroughOneShotMessages) {
  ExpectVersionAndCertThroughOneShotMessages();
}
TEST_F(WineHost, SignAndBatchApprovedInTheMessageBoxVerify) {
  ExpectSignAndBatchApprovedInTheMessageBoxVerify();
}
FRONT_DOOR_TESTS(WineHost, false)

TEST_F(FirefoxWineHost, VersionAndCertThroughOneShotMessages) {
  ExpectVersionAndCertThroughOneShotMessages();
}
TEST_F(FirefoxWineHost, SignAndBatchApprovedInTheMessageBoxVerify) {
  ExpectSignAndBatchApprovedInTheMessageBoxVerify();
}

// ---------------------------------------------------------------------------------------------
// The test page without a usable host, one group per browser: first no host manifest at all, then
// one whose host answers with an old version.

template <BrowserKind Kind>
class NoHostOf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string browser = BrowserProgram(Kind, skip);
    if (!skip.empty()) return;
    session = new Session;
    Session::Options o;
    o.kind = Kind;
    o.program = browser;
    frontDoor = new FrontDoor;
    if (!AddFrontDoor(*frontDoor, *session, o, "front", {QUILLORY_OUTDATED_HOST}, skip, broken))
      return;
    o.manifests = {{"outdated", frontDoor->HostScript()}};
    o.hostPath.clear();
    run = session->Run(o);
    frontDoor->Finish(*session, run);
  }
  static void TearDownTestSuite() {
    delete frontDoor;
    delete session;
  }
  void SetUp() override {
    if (!skip.empty()) GTEST_SKIP() << skip;
    if (!broken.empty()) FAIL() << broken;
  }

  static inline std::string skip, broken;
  static inline Session* session = nullptr;
  static inline base::Status run;
  static inline FrontDoor* frontDoor = nullptr;
};

using NoHost = NoHostOf<BrowserKind::Chromium>;
using FirefoxNoHost = NoHostOf<BrowserKind::Firefox>;

TEST_F(NoHost, MissingThenOutdated) { frontDoor->ExpectMissingThenOutdated(); }
TEST_F(FirefoxNoHost, MissingThenOutdated) { frontDoor->ExpectMissingThenOutdated(); }

}  // namespace
}  // namespace quillory::browser

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  // Skipped cases make the program report 77, which CTest shows as skipped, never as passed.
  if (failed == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
  return failed;
}
