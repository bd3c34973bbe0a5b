/*
 * Pins down what the setup program's -check concludes and prints: whether a browser can reach the
 * native host, which registration it takes, which policies stop it, which OpenSSL the host uses
 * and what the user should do. Plain tables drive the judging functions, which take text, lists
 * and flags and need no machine state. The fixtures go one level up: a temporary folder with an
 * in-memory registry, or a temporary system root with the Debian package's manifests, is passed to
 * the checks that gather registrations. A hand-filled Report then goes through ReportText,
 * ReportJSON and ExitStatus, which have to agree with each other. The expected strings are the
 * program's exact Portuguese output, so a change of wording there has to be made here too.
 */
#include "check.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "install/fake_registry.h"
#include "install/os.h"
#include "install/path.h"
#include "install/scoped_env.h"
#include "messaging/framing.h"
#include "setup.h"
#include "x509/testing.h"

namespace quillory::setup::check {
namespace {

using signer::Fitness;

// PackagedManifestsTest further down uses this origin as well. It has to stay the origin of the
// extension ID "abc", which that fixture puts in its Allowed.
const std::string Origin = "chrome-extension://abc/";
const std::vector<std::string> Origins = {Origin};

// The arguments are pasted into the JSON without escaping, so a path with a backslash or a quote
// would give invalid or different JSON. The entry goes under allowed_origins whatever form the
// manifest is later judged by.
std::string Manifest(const std::string& path, const std::string& origin,
                     const std::string& type = "stdio") {
  return R"({"name":"com.quillory.host","path":")" + path + R"(","type":")" + type +
         R"(","allowed_origins":[")" + origin + R"("]})";
}

// Some cases have several things wrong, which fixes the order of judging. {"name":"other"} also
// lacks a type and a path, yet the name is what gets reported.
TEST(JudgeManifest, NamesWhatIsWrong) {
  const struct {
    std::string text;
    std::string want;  // empty: no problem
  } cases[] = {
      {Manifest("/h", Origin), ""},
      {"{", "o manifesto nao e JSON valido"},
      {R"({"name":"other"})", "o manifesto nao tem o nome com.quillory.host"},
      {Manifest("/h", Origin, "socket"), "o manifesto nao tem o tipo stdio"},
      {Manifest("/elsewhere", Origin), "o manifesto aponta para /elsewhere e nao para /h"},
      {Manifest("/h", "chrome-extension://other/"),
       "o manifesto nao admite chrome-extension://abc/ em allowed_origins"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeManifest(c.text, "/h", install::ManifestForm::Chromium, Origins).problem, c.want)
        << c.text;
  }
  // The manifest still carries allowed_origins, Chromium's key. Judged by Firefox's form it has no
  // allowed_extensions at all, which reads the same as a list without the wanted ID.
  const std::vector<std::string> addon = {"a@b"};
  EXPECT_EQ(
      JudgeManifest(Manifest("/h", Origin), "/h", install::ManifestForm::Firefox, addon).problem,
      "o manifesto nao admite a@b em allowed_extensions");
  // Without a wanted program, any path will do (the caller checks that it exists); none will not.
  EXPECT_EQ(JudgeManifest(Manifest("quillory-host.exe", Origin), "",
                          install::ManifestForm::Chromium, Origins)
                .problem,
            "");
  // An empty wanted program lifts the comparison but not the need for a path, so this differs from
  // the case above in the manifest's path alone.
  EXPECT_EQ(
      JudgeManifest(Manifest("", Origin), "", install::ManifestForm::Chromium, Origins).problem,
      "o manifesto nao tem o caminho do aplicativo (path)");
}

// A build that admits several extensions (our key's and a store's) takes a manifest that names
// any of them, and tells which.
TEST(JudgeManifest, AnyOfSeveralIDsAndWhich) {
  const std::string ours = "chrome-extension://ours/", store = "chrome-extension://store/";
  const std::vector<std::string> wanted = {ours, store};
  // The entries go between the brackets as raw JSON. That lets a case give an empty list, or
  // values that are not strings such as 7 and null.
  const auto listing = [](const std::string& entries) {
    return R"({"name":"com.quillory.host","path":"/h","type":"stdio","allowed_origins":[)" +
           entries + "]}";
  };
  // With two wanted IDs the message says "nenhum de" and lists both, where a single wanted ID is
  // named directly. The list "7,null" must give the same answer as an empty one: entries of the
  // wrong type are passed over and do not make the whole manifest invalid.
  const struct {
    std::string entries;
    std::vector<std::string> admits;
    std::string problem;
  } cases[] = {
      {'"' + ours + "\",\"" + store + '"', {ours, store}, ""},
      {'"' + store + "\",\"" + ours + '"', {ours, store}, ""},  // in the build's order
      {'"' + ours + '"', {ours}, ""},
      {R"("chrome-extension://other/",")" + store + '"', {store}, ""},
      {R"("chrome-extension://other/")",
       {},
       "o manifesto nao admite nenhum de chrome-extension://ours/, chrome-extension://store/ em "
       "allowed_origins"},
      {"",
       {},
       "o manifesto nao admite nenhum de chrome-extension://ours/, "
       "chrome-extension://store/ em allowed_origins"},
      {"7,null",
       {},
       "o manifesto nao admite nenhum de chrome-extension://ours/, "
       "chrome-extension://store/ em allowed_origins"},
  };
  for (const auto& c : cases) {
    const ManifestJudgement got =
        JudgeManifest(listing(c.entries), "/h", install::ManifestForm::Chromium, wanted);
    // Comparing the whole vector also proves that a foreign origin is left out: the case with
    // "other" and the store's yields the store's alone.
    EXPECT_EQ(got.admits, c.admits) << c.entries;
    EXPECT_EQ(got.problem, c.problem) << c.entries;
  }
  // The entries of one form do not count for the other.
  const ManifestJudgement firefox =
      JudgeManifest(listing('"' + ours + '"'), "/h", install::ManifestForm::Firefox, wanted);
  // An origin we want, listed under the wrong key, must neither be admitted nor reach admits. The
  // problem has to name the key Firefox reads, so the user is not sent to the wrong list.
  EXPECT_TRUE(firefox.admits.empty());
  EXPECT_NE(firefox.problem.find("allowed_extensions"), std::string::npos);
}

// Chromium and Firefox on Windows take a relative "path" from the manifest's folder.
TEST(ResolveHostPath, RelativeFromTheManifestsFolderAbsoluteAsIs) {
  using install::PathStyle;
  // The path style is an argument of its own, so Windows paths are judged alike on any platform.
  // The result is also normalised: from C:\Q\Firefox\m.json the folder is C:\Q\Firefox, and
  // "..\quillory-host.exe" then gives C:\Q\quillory-host.exe with no ".." left in it. A network
  // path that starts with two backslashes counts as absolute.
  const struct {
    std::string_view manifest, path, want;
    PathStyle style;
  } cases[] = {
      {"C:\\Program Files\\Quillory\\com.quillory.host.json", "quillory-host.exe",
       "C:\\Program Files\\Quillory\\quillory-host.exe", PathStyle::Windows},
      {"C:\\Q\\Firefox\\m.json", "..\\quillory-host.exe", "C:\\Q\\quillory-host.exe",
       PathStyle::Windows},
      {"C:\\Q\\m.json", "D:\\Other\\host.exe", "D:\\Other\\host.exe", PathStyle::Windows},
      {"C:\\Q\\m.json", "\\\\server\\share\\h.exe", "\\\\server\\share\\h.exe", PathStyle::Windows},
      {"/home/a/.config/chromium/m.json", "/opt/q/quillory-host", "/opt/q/quillory-host",
       PathStyle::Posix},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveHostPath(c.manifest, c.path, c.style), c.want) << c.path;
  }
}

// The browsers' own order: the user's registration first where user-level hosts are allowed.
TEST(ChooseRegistration, UserFirstUnlessThePolicySaysOnlyTheMachine) {
  // `empty` is a key that exists with no manifest path in it. It counts as no registration, so
  // {empty, machine} falls through to the machine's.
  const RegistryEntry none, user{true, "C:\\u.json"}, machine{true, "C:\\m.json"}, empty{true, ""};
  // The last two rows turn user-level hosts off. The user's entry then drops out even when nothing
  // replaces it, and the scope becomes None.
  const struct {
    RegistryEntry user, machine;
    bool userLevelAllowed;
    Scope want;
  } cases[] = {
      {user, machine, true, Scope::User},    {user, none, true, Scope::User},
      {none, machine, true, Scope::Machine}, {empty, machine, true, Scope::Machine},
      {none, none, true, Scope::None},       {user, machine, false, Scope::Machine},
      {user, none, false, Scope::None},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // The cases have no names, so a failure is told by its index in the table, counted from 0.
    EXPECT_EQ(ChooseRegistration(c.user, c.machine, c.userLevelAllowed), c.want) << i;
  }
}

TEST(JudgePolicies, EachPolicyThatStopsTheHostOrTheExtensionOnce) {
  const std::string id = "hkmoaplcbdfenijgphkmcoalbefdgnji";
  const std::vector<std::string> ids = {id};
  const std::string at = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Google\\Chrome";
  // Builds a policy list together with the registry key it was read from. The loop below does not
  // look at that key, so short names such as "B" or "E" will do there; the name expected in `want`
  // comes from which field is filled.
  const auto list = [&at](std::vector<std::string> entries, const char* name) {
    return BrowserPolicies::List{std::move(entries), at + "\\" + name};
  };
  // `onlyUser` says that the one registration found is the user's. The user-level policy matters
  // just then: with value 0 it is a problem when onlyUser is true and none when the machine has a
  // registration. A policy left unset, as in the first case, stops nothing.
  const struct {
    const char* name;
    BrowserPolicies policies;
    bool onlyUser;
    std::vector<std::string> want;  // the policies named, in order
  } cases[] = {
      {"none", {}, true, {}},
      {"user-level hosts off, only a per-user registration",
       {.userLevelHosts = 0, .userLevelHostsAt = at},
       true,
       {"NativeMessagingUserLevelHosts"}},
      {"user-level hosts off, with the machine's registration", {.userLevelHosts = 0}, false, {}},
      {"user-level hosts on", {.userLevelHosts = 1}, true, {}},
      {"native messaging blocklist *",
       {.nativeBlock = list({"*"}, "NativeMessagingBlocklist")},
       false,
       {"NativeMessagingBlocklist"}},
      {"our host blocked by name",
       {.nativeBlock = list({"other", "com.quillory.host"}, "NativeMessagingBlocklist")},
       false,
       {"NativeMessagingBlocklist"}},
      {"another host blocked", {.nativeBlock = list({"com.other"}, "B")}, false, {}},
      {"* with our host allowed",
       {.nativeBlock = list({"*"}, "B"), .nativeAllow = list({"com.quillory.host"}, "A")},
       false,
       {}},
      {"extensions blocked",
       {.extensionBlock = list({"*"}, "ExtensionInstallBlocklist")},
       false,
       {"ExtensionInstallBlocklist"}},
      {"ours blocked by ID",
       {.extensionBlock = list({id}, "E")},
       false,
       {"ExtensionInstallBlocklist"}},
      {"extensions blocked, ours allowed",
       {.extensionBlock = list({"*"}, "E"), .extensionAllow = list({id}, "A")},
       false,
       {}},
      {"all at once",
       {.userLevelHosts = 0, .nativeBlock = list({"*"}, "B"), .extensionBlock = list({"*"}, "E")},
       true,
       {"NativeMessagingUserLevelHosts", "NativeMessagingBlocklist", "ExtensionInstallBlocklist"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // The problems come in a fixed order: user-level hosts, then the native messaging blocklist,
    // then the extension blocklist. The case "all at once" depends on it, since the vectors are
    // compared element by element.
    for (const PolicyProblem& p : JudgePolicies(c.policies, c.onlyUser, ids)) {
      got.push_back(p.policy);
      // Whatever the policy, the text has to say whom to ask and has to name the policy, as the
      // user cannot change it alone.
      EXPECT_NE(p.text.find("peca ao administrador"), std::string::npos) << p.text;
      EXPECT_NE(p.text.find(p.policy), std::string::npos) << p.text;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  // The key given with the list must come back as the problem's location, so that an administrator
  // can find the value to change. The size is asserted first because the next line indexes the
  // vector.
  const auto blocked =
      JudgePolicies({.nativeBlock = list({"*"}, "NativeMessagingBlocklist")}, false, ids);
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0].location, at + "\\NativeMessagingBlocklist");
}

// With several extensions admitted, the policy stops the host's users only when it blocks them all.
TEST(JudgePolicies, ExtensionsBlockedOnlyWhenEveryAdmittedOneIs) {
  const std::vector<std::string> ids = {"ours", "store"};
  const auto list = [](std::vector<std::string> entries) {
    return BrowserPolicies::List{std::move(entries), "E"};
  };
  // A block counts only after the allowlist has been taken into account, ID by ID. With "*"
  // blocked and "store" allowed, one admitted extension still runs, so nothing is reported;
  // allowing "other" helps neither of ours, so the block stands.
  const struct {
    const char* name;
    BrowserPolicies policies;
    bool stopped;
  } cases[] = {
      {"every extension blocked", {.extensionBlock = list({"*"})}, true},
      {"both blocked by ID", {.extensionBlock = list({"store", "ours"})}, true},
      {"one blocked by ID", {.extensionBlock = list({"ours"})}, false},
      {"every one blocked, the store's allowed",
       {.extensionBlock = list({"*"}), .extensionAllow = list({"store"})},
       false},
      {"every one blocked, another allowed",
       {.extensionBlock = list({"*"}), .extensionAllow = list({"other"})},
       true},
  };
  for (const auto& c : cases) {
    const auto got = JudgePolicies(c.policies, false, ids);
    // However many IDs are blocked, the policy gives a single problem, not one for each extension.
    EXPECT_EQ(got.size(), c.stopped ? 1u : 0u) << c.name;
    if (!got.empty()) {
      // The IDs are named in the build's order. The case that blocks "store" before "ours" still
      // expects "ours, store".
      EXPECT_EQ(got[0].text,
                "a politica ExtensionInstallBlocklist bloqueia as extensoes ours, store: peca ao "
                "administrador que inclua a que voce usa em ExtensionInstallAllowlist")
          << c.name;
    }
  }
}

// A profile with the per-user setup's files and keys, a "Program Files" folder with the MSI's,
// and the keys of both in an in-memory registry.
class RegistrationsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves SetUp at once and GoogleTest then skips the test body, so the
  // tests can count on both hosts, both manifests and the four machine keys being there.
  void SetUp() override {
    auto dir = install::MakeTempDir(install::TempDir(), "quillory-check-test-");
    ASSERT_TRUE(dir) << dir.error().Text();
    root = *dir;
    // From here on, code that reads this variable sees the temporary profile and not the real one.
    // It has to be set before installForUser runs, and userHost is placed under the same folder.
    env.emplace(install::LocalAppDataVar, install::JoinPath({root, "local"}));
    machineDir = install::JoinPath({root, "Program Files", "Quillory"});
    machineHost = install::JoinPath({machineDir, "quillory-host.exe"});
    userHost = install::JoinPath({root, "local", "Quillory", "quillory-host.exe"});
    ASSERT_TRUE(install::MakeDirs(install::JoinPath({root, "local", "Quillory"})));
    // Two bytes are enough for a host: the registration checks look for the file and do not start
    // it.
    const base::Bytes program{'M', 'Z'};
    ASSERT_TRUE(install::WriteWholeFile(userHost, program, 0755));
    ASSERT_TRUE(install::MakeDirs(machineDir));
    ASSERT_TRUE(install::WriteWholeFile(machineHost, program, 0755));
    // The MSI's manifests name the host relative to their folder.
    const auto origins = allowed.entries(install::ManifestForm::Chromium);
    const auto addons = allowed.entries(install::ManifestForm::Firefox);
    // Firefox's manifest lies one folder deeper than Chromium's, hence the ".." in its path. The
    // two have to resolve to the same machineHost, which the first test checks for all four
    // browsers. They need separate folders because writeManifestFile is given a folder and not a
    // file name.
    auto chromium = install::writeManifestFile(
        machineDir,
        install::newManifest("quillory-host.exe", install::ManifestForm::Chromium, origins));
    auto firefox = install::writeManifestFile(
        install::JoinPath({machineDir, "firefox"}),
        install::newManifest(install::JoinPath({"..", "quillory-host.exe"}),
                             install::ManifestForm::Firefox, addons));
    ASSERT_TRUE(chromium && firefox);
    // The three Chromium-based browsers share one manifest. With Mozilla's key below this makes
    // four registrations, the number the tests expect from CheckRegistrations.
    for (const char* browser : {"Google\\Chrome", "Chromium", "Microsoft\\Edge"}) {
      machine.machineKeys[std::string("Software\\") + browser +
                          "\\NativeMessagingHosts\\com.quillory.host"] = *chromium;
    }
    machine.machineKeys["Software\\Mozilla\\NativeMessagingHosts\\com.quillory.host"] = *firefox;
  }
  void TearDown() override {
    env.reset();
    (void)install::RemoveAll(root);
  }
  // The per-user setup's registration, into `reg`.
  void installForUser(install::FakeRegistry& reg) {
    // ASSERT_TRUE returns from the function it stands in, so this helper must return void. On
    // failure the calling test is marked as failed but goes on after the call.
    ASSERT_TRUE(install::Install(userHost, allowed.entries(install::ManifestForm::Chromium),
                                 allowed.entries(install::ManifestForm::Firefox), reg));
  }

  // These are the IDs this build admits, not made-up ones. Manifests written with them and the
  // checks that read them agree whatever the build's configuration.
  const Allowed allowed = buildAllowed();
  std::string root, machineDir, machineHost, userHost;
  // Optional, because the folder to point the variable at is known only once SetUp has made it,
  // and because TearDown has to end the override before the folder goes.
  std::optional<install::ScopedEnv> env;
  install::FakeRegistry machine;  // the MSI's keys only
};

// The same registry is judged twice, before and after the user's setup. The second half shows that
// the machine's registration is not lost but moves to `unused`.
TEST_F(RegistrationsTest, MachineAloneThenTheUsersFirst) {
  auto checks = CheckRegistrations(machine, allowed);
  ASSERT_EQ(checks.size(), 4u);
  for (const RegistrationCheck& c : checks) {
    EXPECT_EQ(c.problem, "") << c.browser;
    EXPECT_EQ(c.scope, Scope::Machine) << c.browser;
    EXPECT_TRUE(c.location.starts_with("HKEY_LOCAL_MACHINE\\Software\\")) << c.location;
    // The manifests hold relative paths, so this also proves that hostPath is the resolved one.
    EXPECT_EQ(c.hostPath, machineHost) << c.browser;
    EXPECT_EQ(c.unused, "");
  }
  // The program asked for its version is the one the browsers would start, so HostToAsk has to
  // follow the chosen registrations. It changes to userHost below once the user's registration
  // wins.
  EXPECT_EQ(HostToAsk(checks), machineHost);

  // The user's keys go into the fixture's own registry. Other tests are not affected, as
  // GoogleTest builds a new fixture for each one.
  installForUser(machine);
  checks = CheckRegistrations(machine, allowed);
  for (const RegistrationCheck& c : checks) {
    EXPECT_EQ(c.problem, "") << c.browser;
    EXPECT_EQ(c.scope, Scope::User) << c.browser;
    EXPECT_EQ(c.hostPath, userHost) << c.browser;
    EXPECT_TRUE(c.unused.starts_with("HKEY_LOCAL_MACHINE\\")) << c.unused;
    EXPECT_TRUE(c.policies.empty());
  }
  EXPECT_EQ(HostToAsk(checks), userHost);
}

TEST_F(RegistrationsTest, PoliciesAsTheBrowsersTakeThem) {
  // Works on a copy, because `machine` is needed untouched further down as the list of keys to
  // take away.
  install::FakeRegistry reg = machine;
  installForUser(reg);
  // Chrome, by the machine's policy, takes only the machine's registration; its user's policy
  // (the opposite) loses.
  reg.machineDWORDs["SOFTWARE\\Policies\\Google\\Chrome\\NativeMessagingUserLevelHosts"] = 0;
  reg.dwords["SOFTWARE\\Policies\\Google\\Chrome\\NativeMessagingUserLevelHosts"] = 1;
  // Edge: the user's blocklist of every host loses to the machine's, which names another; the
  // user's blocklist of every extension stands, ours allowed by the machine's allowlist.
  reg.strings["SOFTWARE\\Policies\\Microsoft\\Edge\\NativeMessagingBlocklist"] = {{"1", "*"}};
  // The machine's list replaces the user's and is not merged with it. If the two were joined, the
  // user's "*" would still block our host and the expectation on checks[2] would fail.
  reg.machineStrings["SOFTWARE\\Policies\\Microsoft\\Edge\\NativeMessagingBlocklist"] = {
      {"1", "com.other"}};
  reg.strings["SOFTWARE\\Policies\\Microsoft\\Edge\\ExtensionInstallBlocklist"] = {{"1", "*"}};
  // Precedence is settled for each policy by itself. The machine sets no blocklist for extensions,
  // so the user's "*" is in force, and the machine's allowlist is then weighed against it.
  reg.machineStrings["SOFTWARE\\Policies\\Microsoft\\Edge\\ExtensionInstallAllowlist"] = {
      {"1", allowed.extensionIDs.front()}};
  // Chromium: every host blocked by the user's policy.
  reg.strings["SOFTWARE\\Policies\\Chromium\\NativeMessagingBlocklist"] = {{"1", "*"}};
  auto checks = CheckRegistrations(reg, allowed);
  // The indexes below follow the browsers' order in the result: 0 is Chrome, 1 Chromium, 2 Edge
  // and 3 Firefox.
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[0].scope, Scope::Machine);
  EXPECT_EQ(checks[0].hostPath, machineHost);
  // The reason given for passing over a registration depends on the cause. Here it is the policy,
  // not the browser's habit of taking the user's registration first.
  EXPECT_NE(checks[0].unused.find("ignorado pela politica NativeMessagingUserLevelHosts"),
            std::string::npos)
      << checks[0].unused;
  EXPECT_TRUE(checks[0].policies.empty());  // the machine's registration serves
  ASSERT_EQ(checks[1].policies.size(), 1u);
  EXPECT_EQ(checks[1].policies[0].policy, "NativeMessagingBlocklist");
  EXPECT_EQ(checks[1].policies[0].location,
            "HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Chromium\\NativeMessagingBlocklist");
  // The failure message may index policies[0] because GoogleTest evaluates it only when the
  // expectation fails, that is, when the vector is not empty.
  EXPECT_TRUE(checks[2].policies.empty()) << checks[2].policies[0].text;
  EXPECT_EQ(checks[3].scope, Scope::User);  // Firefox has none of these policies

  // Without the MSI, Chrome is left without a host, and says which policy and what to ask.
  for (auto& [key, value] : machine.machineKeys) reg.machineKeys.erase(key);
  // The loop above walks the fixture's map while it erases from the copy's, so the iteration stays
  // valid. Now only the user's registrations remain, and the same Chrome policy turns from a
  // remark in `unused` into a problem.
  checks = CheckRegistrations(reg, allowed);
  EXPECT_EQ(checks[0].scope, Scope::None);
  EXPECT_EQ(checks[0].problem,
            "o registro do usuario e ignorado pela politica e nao ha registro para todo o "
            "computador");
  ASSERT_EQ(checks[0].policies.size(), 1u);
  EXPECT_EQ(checks[0].policies[0].policy, "NativeMessagingUserLevelHosts");
  // This policy is a value inside the browser's policy key, so the location stops at that key. A
  // list policy has a key of its own, which is why Chromium's location above ends in the policy's
  // name.
  EXPECT_EQ(checks[0].policies[0].location,
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Google\\Chrome");
  // Chrome comes first but has no registration left, so it must be skipped and not end the search
  // with an empty path.
  EXPECT_EQ(HostToAsk(checks), userHost);  // Chromium's
}

// A manifest that names a program that is not there.
TEST_F(RegistrationsTest, AManifestWhoseHostIsMissing) {
  // The key and the manifest stay in place, so the problem can come only from the missing program.
  // The message shows the full resolved path, although the manifest holds just
  // "quillory-host.exe".
  ASSERT_TRUE(install::RemoveFile(machineHost));
  const auto checks = CheckRegistrations(machine, allowed);
  EXPECT_EQ(checks[0].problem, "o manifesto aponta para " + machineHost + ", que nao existe");
}

// List policies are values "1", "2", ...; the browsers stop at the first missing number.
TEST(PolicyListEntries, NumberedValuesInOrderUpToTheFirstGap) {
  // The names are put in numeric order, whatever order they come in. After 1 and 2 the next wanted
  // is 3; it is missing, so "10" is not reached, and "x" is no number at all.
  EXPECT_EQ(PolicyListEntries({{"2", "b"}, {"1", "a"}, {"10", "j"}, {"x", "y"}}),
            (std::vector<std::string>{"a", "b"}));
  // Counting starts at 1, so a list without "1" is empty even though it holds a value.
  EXPECT_TRUE(PolicyListEntries({{"2", "b"}}).empty());
}

TEST(JudgeVersionAnswer, SameOtherOrNone) {
  // The second half of the pair is the version the host gave, also when it is not the expected
  // one, so that the report can show it.
  EXPECT_EQ(JudgeVersionAnswer(R"({"result":"ok","host_version":"1.2.3"})", "1.2.3"),
            std::make_pair(HostState::Answers, std::string("1.2.3")));
  EXPECT_EQ(JudgeVersionAnswer(R"({"result":"ok","host_version":"0.9"})", "1.2.3"),
            std::make_pair(HostState::OtherVersion, std::string("0.9")));
  // Only the state is compared here; the wording for unreadable JSON is left open.
  EXPECT_EQ(JudgeVersionAnswer("garbage", "1.2.3").first, HostState::NoAnswer);
}

// The answer is the first frame of what the host wrote; anything after it is not read.
TEST(JudgeHostOutput, ReadsTheFirstFrame) {
  base::BytesWriter out;
  ASSERT_TRUE(messaging::WriteFrame(out, R"({"result":"ok","host_version":"1.2.3"})"));
  const std::string frame(base::AsText(out.Data()));
  // Output after the first frame must not spoil the answer. The frame's length says where the JSON
  // ends, so "trailing" does not reach the parser.
  EXPECT_EQ(JudgeHostOutput(frame + "trailing", "1.2.3"),
            std::make_pair(HostState::Answers, std::string("1.2.3")));
  // With the last byte cut off, the frame announces one byte more than follows. That is an invalid
  // answer, not a shorter one.
  EXPECT_EQ(JudgeHostOutput(frame.substr(0, frame.size() - 1), "1.2.3"),
            std::make_pair(HostState::NoAnswer, std::string("resposta invalida")));
}

// A report in which a good part and a faulty part stand side by side in each section. The host
// answers; of three browsers one is unregistered; of three certificates one is expired with an
// incomplete chain, one is left out and one has a key that does not open. The OpenSSL and package
// parts stay unset, as on Windows. The tests index registrations and certificates by position, so
// their order matters.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto root = x509::testing::Root("AC Raiz");
    auto key = x509::testing::NewKey(x509::KeyType::ECDSA);
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto make = [&](const char* cn) {
      return x509::testing::Issue(x509::testing::Leaf(cn), root, key.get());
    };
    // The test leaves' validity lies in the past: the listed one shows as expired.
    CertificateCheck listed = DescribeCertificate(
        *make("Ana Listada"), {}, "Microsoft Software Key Storage Provider", "CNG", now);
    // One issuer was obtained before the walk stopped. The text report turns this into "incompleta
    // apos 1 emissores", followed by the address and the error.
    listed.chain = ChainCheck{1, {chain::Stop::Why::DownloadFailed, "http://ac/x.p7b", "timeout"}};
    report.host = {"C:\\q\\quillory-host.exe", 1234, "", HostState::Answers, "0.2.4"};
    // chrome gets no scope below and yet is reported as the user's, so the tests rely on
    // Scope::User being the default of a new RegistrationCheck.
    RegistrationCheck chrome, edge, firefox;
    chrome.browser = "Google Chrome";
    chrome.location =
        "HKEY_CURRENT_USER\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.quillory.host";
    chrome.manifest = "C:\\q\\m.json";
    chrome.hostPath = "C:\\q\\quillory-host.exe";
    chrome.unused =
        "HKEY_LOCAL_MACHINE\\Software\\Google\\Chrome\\NativeMessagingHosts\\"
        "com.quillory.host -> C:\\admin\\m.json (o navegador usa o registro do "
        "usuario primeiro)";
    edge.browser = "Microsoft Edge";
    edge.location =
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.quillory.host";
    edge.problem = "a chave nao existe";
    edge.scope = Scope::None;
    firefox.browser = "Mozilla Firefox";
    firefox.location =
        "HKEY_LOCAL_MACHINE\\Software\\Mozilla\\NativeMessagingHosts\\com.quillory.host";
    firefox.manifest = "C:\\Program Files\\Quillory\\com.quillory.host.firefox.json";
    firefox.scope = Scope::Machine;
    firefox.hostPath = "C:\\Program Files\\Quillory\\quillory-host.exe";
    report.registrations = {chrome, edge, firefox};
    report.store.available = true;
    // The empty verdict of the first and third means listed, while the second carries the reason
    // it was left out. The first has its chain set and the others have none.
    report.store.certificates = {
        listed,
        DescribeCertificate(*make("Bruno Sem Chave"), {Fitness::NoPrivateKey}, "", "", now),
        DescribeCertificate(*make("Carla Token"), {}, "Vendor CSP", "", now),
    };
    // Set after the description is made, as a fact apart from the verdict: the certificate remains
    // listed and gets a warning.
    report.store.certificates[2].keyError = 0x8010000C;  // SCARD_E_NO_SMARTCARD
  }
  Report report;
};

// The fragments are looked for one at a time, so the test fixes their wording and line breaks but
// not the order of the sections. The certificate lines stop at "valido de " so as not to depend on
// the generated dates.
TEST_F(ReportTest, TextHasEachSectionEachCertificateAndWhatToDo) {
  const std::string text = ReportText(report);
  for (const char* want : {
           "Aplicativo\n  Arquivo: C:\\q\\quillory-host.exe (1234 bytes)\n  Situacao: responde "
           "(versao 0.2.4)\n",
           "  Google Chrome: ok (registro do usuario)\n",
           "    Nao usado: HKEY_LOCAL_MACHINE\\Software\\Google\\Chrome\\NativeMessagingHosts\\"
           "com.quillory.host -> C:\\admin\\m.json (o navegador usa o registro do usuario "
           "primeiro)\n",
           "  Microsoft Edge: PROBLEMA: a chave nao existe\n",
           "  Mozilla Firefox: ok (registro para todo o computador)\n",
           "  - Ana Listada | emissor: AC Raiz | valido de ",
           "    listado (A1, CNG, Microsoft Software Key Storage Provider) VENCIDO\n",
           "    cadeia: incompleta apos 1 emissores: falha ao baixar http://ac/x.p7b: timeout\n",
           "    deixado de fora: sem chave privada associada\n",
           "  - Carla Token | emissor: AC Raiz",
           "    listado (A3, Vendor CSP) VENCIDO\n    aviso: a chave nao abre (erro 0x8010000C): "
           "cartao ou token nao conectado, ou leitora ausente\n",
           "\nO que fazer\n",
           "  Instale de novo para refazer o registro nos navegadores.\n",
           "  Conecte o token ou cartao antes de assinar.\n",
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\nin:\n" << text;
  }
  // A machine-wide registration is never a problem in itself.
  EXPECT_EQ(text.find("remova"), std::string::npos) << text;
  // No registration here has a policy problem, so the advice must not send the user to an
  // administrator.
  EXPECT_EQ(text.find("administrador"), std::string::npos) << text;
  EXPECT_EQ(ExitStatus(report), 0);  // one browser is enough
}

TEST_F(ReportTest, JSONCarriesTheSameFactsUnderStableNames) {
  // `j` is const, and nlohmann's [] on a const object requires the key to exist. The lookups below
  // therefore rely on each of these names being written even when there is nothing to say.
  const auto j = nlohmann::json::parse(ReportJSON(report));
  EXPECT_EQ(j["host"]["state"], "answers");
  EXPECT_EQ(j["registrations"][0]["scope"], "user");
  EXPECT_EQ(j["registrations"][0]["host_path"], "C:\\q\\quillory-host.exe");
  EXPECT_NE(j["registrations"][0]["unused"].get<std::string>().find("C:\\admin\\m.json"),
            std::string::npos);
  // Whether a registration works is written out as its own field, so a reader of the JSON need not
  // work it out from the problem text.
  EXPECT_EQ(j["registrations"][1]["ok"], false);
  EXPECT_EQ(j["registrations"][1]["scope"], "none");
  EXPECT_EQ(j["registrations"][2]["scope"], "machine");
  EXPECT_TRUE(j["registrations"][2]["policies"].empty());
  const auto& certs = j["store"]["certificates"];
  ASSERT_EQ(certs.size(), 3u);
  EXPECT_EQ(certs[0]["listed"], true);
  // The kind follows the key's provider: the software provider makes this one A1, while the token
  // certificate with "Vendor CSP" appears as A3 in the text report.
  EXPECT_EQ(certs[0]["kind"], "A1");
  EXPECT_EQ(certs[0]["expired"], true);
  // Forty characters are 20 bytes in hex, the length of a SHA-1 digest.
  EXPECT_EQ(certs[0]["thumbprint"].get<std::string>().size(), 40u);
  EXPECT_EQ(certs[0]["chain"]["stop"], "download_failed");
  EXPECT_EQ(certs[1]["reason"], "no_private_key");
  // No chain was looked at for a certificate that is left out, and null says so. An object would
  // suggest a result.
  EXPECT_TRUE(certs[1]["chain"].is_null());
  EXPECT_EQ(certs[2]["listed"], true);  // a key that does not open changes no verdict
  EXPECT_EQ(certs[2]["key_error"], "0x8010000C");
  EXPECT_EQ(certs[2]["key_trouble"], "not_connected");
  // Without an error the code is an empty string and the trouble is the word "none"; neither field
  // becomes null.
  EXPECT_EQ(certs[0]["key_error"], "");
  EXPECT_EQ(certs[0]["key_trouble"], "none");
  EXPECT_FALSE(j["advice"].empty());
  EXPECT_EQ(j["exit_status"], 0);
}

TEST_F(ReportTest, ExitStatusNeedsAnAnsweringHostAndOneWorkingBrowser) {
  report.registrations[0].problem = "a chave nao existe";
  EXPECT_EQ(ExitStatus(report), 0);  // Firefox's machine-wide registration works
  report.registrations[2].problem = "a chave nao existe";
  EXPECT_EQ(ExitStatus(report), 1);
  // Chrome is repaired first, so that the host's version is the one thing left that can make the
  // status 1.
  report.registrations[0].problem = "";
  report.host.state = HostState::OtherVersion;
  EXPECT_EQ(ExitStatus(report), 1);
  EXPECT_NE(ReportText(report).find("desatualizado"), std::string::npos);
}

TEST_F(ReportTest, APolicyThatStopsTheHostIsShownAndCountsAsNotRegistered) {
  // Only Chrome is kept, whose registration is fine in itself. With Firefox still there, its
  // machine-wide registration would hold the exit status at 0.
  report.registrations.resize(1);
  // The ID "x" plays no part, since no extension list is set; the "*" alone blocks the host. The
  // location is given in full because the text report prints it after the advice.
  report.registrations[0].policies =
      JudgePolicies({.nativeBlock = {{"*"},
                                     "HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Google\\Chrome\\"
                                     "NativeMessagingBlocklist"}},
                    false, std::vector<std::string>{"x"});
  const std::string text = ReportText(report);
  EXPECT_NE(
      text.find("    POLITICA: a politica NativeMessagingBlocklist bloqueia com.quillory.host: "
                "peca ao administrador que inclua com.quillory.host em "
                "NativeMessagingAllowlist (HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Google\\"
                "Chrome\\NativeMessagingBlocklist)\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("Peca ao administrador que ajuste as politicas"), std::string::npos);
  const auto j = nlohmann::json::parse(ReportJSON(report));
  EXPECT_EQ(j["registrations"][0]["policies"][0]["policy"], "NativeMessagingBlocklist");
  // The registration's own problem is empty, so the policy by itself is what takes Chrome out of
  // the count.
  EXPECT_EQ(ExitStatus(report), 1);
}

TEST(Report, AllWellEndsWithoutAdviceAndLinuxSaysTheStoreIsWindowsOnly) {
  // The store is left as constructed, which means not available and without an error. That must
  // lead to a plain remark, with no advice and no effect on the exit status.
  Report r;
  r.host = {"/q/quillory-host", 10, "", HostState::Answers, "0.2.4"};
  RegistrationCheck chromium;
  chromium.browser = "Chromium";
  chromium.location = "/home/a/.config/chromium/NativeMessagingHosts";
  chromium.manifest = "/m";
  r.registrations = {chromium};
  const std::string text = ReportText(r);
  EXPECT_EQ(text.find("O que fazer"), std::string::npos) << text;
  EXPECT_NE(text.find("o repositorio de certificados existe somente no Windows"),
            std::string::npos);
  EXPECT_EQ(ExitStatus(r), 0);
}

const std::string SystemOpenSSL = "OpenSSL 3.0.17 1 Jul 2025";
const std::string SystemLibrary = "/lib/x86_64-linux-gnu/libcrypto.so.3";

// A program's bytes as the loader and `strings` see them: text between NULs.
std::string ProgramBytes(std::initializer_list<std::string_view> texts) {
  // The literal is split because a hex escape takes in all the hex digits that follow it, and E is
  // one: written together, "\x7fELF" would be read as the escape \x7fE and not as the byte 0x7f
  // before "ELF".
  std::string out =
      "\x7f"
      "ELF\x02\x01";
  // A NUL goes before each text and one more after the last, so {"a", "b"} becomes the header,
  // NUL, a, NUL, b, NUL. Without them neighbouring texts would run together and a whole-text match
  // could not succeed.
  for (const std::string_view t : texts) (out += '\0') += t;
  return out + '\0';
}

// A version text in the program means a copy of its own; the loader's name for the library means
// the system's; neither means unknown. A bare number is not enough: "3.0.11" counts beside
// "OpenSSL Default Provider" but not beside "libcrypto.so.3".
TEST(JudgeHostOpenSSL, ACopyOfItsOwnOrTheSystemsLibrary) {
  const struct {
    std::string bytes;
    std::string host;  // the version found
    // When true, the host has no version of its own, so the system's is shown as the host's and it
    // cannot be older.
    bool shared;
    // Strictly older: an equal or newer copy gives false, and so does a version that was not
    // found.
    bool older;
  } cases[] = {
      // Linked in: OpenSSL's version text, compared by number (9 before 17).
      {ProgramBytes({"OpenSSL 3.0.9 30 May 2023", "libstdc++.so.6"}), "OpenSSL 3.0.9 30 May 2023",
       false, true},
      {ProgramBytes({"OpenSSL 3.0.17 1 Jul 2025"}), SystemOpenSSL, false, false},
      {ProgramBytes({"OpenSSL 3.1.0 14 Mar 2023"}), "OpenSSL 3.1.0 14 Mar 2023", false, false},
      {ProgramBytes({"OpenSSL 2.9.99-dev 1 Jan 2020"}), "OpenSSL 2.9.99-dev 1 Jan 2020", false,
       true},
      // Linked in without that text: its default provider's version, not the program's own.
      {ProgramBytes({"0.2.4", "1.2", "3.0.11", "OpenSSL Default Provider"}), "OpenSSL 3.0.11",
       false, true},
      {ProgramBytes({"3.0.11", "libcrypto.so.3"}), SystemOpenSSL, true, false},
      // Named for the loader: the system's library.
      {ProgramBytes({"libcrypto.so.3", "libc.so.6"}), SystemOpenSSL, true, false},
      // A copy linked in wins over a name that only looks like the loader's.
      {ProgramBytes({"libcrypto.so.3", "OpenSSL 3.0.2 15 Mar 2022"}), "OpenSSL 3.0.2 15 Mar 2022",
       false, true},
      // Texts that are not a version or not the library's name: unknown.
      {ProgramBytes({"OpenSSL 3.0 is used", "OpenSSL 3.0.17", "OpenSSL 3.0.17 July 2025",
                     "libcrypto.so.3.1", "OpenSSL 3.0.17 1 Jul 25"}),
       "", false, false},
      {"", "", false, false},
  };
  for (const auto& c : cases) {
    const OpenSSLCheck o = JudgeHostOpenSSL(c.bytes, SystemOpenSSL, SystemLibrary);
    EXPECT_EQ(o.host, c.host) << c.bytes;
    EXPECT_EQ(o.shared, c.shared) << c.bytes;
    EXPECT_EQ(o.older, c.older) << c.bytes;
    // What is known of the system's library is passed on in all cases, even for empty bytes, so
    // the report can still name it when the host's is unknown.
    EXPECT_EQ(o.system, SystemOpenSSL);
    EXPECT_EQ(o.systemPath, SystemLibrary);
  }
}

TEST_F(ReportTest, TheHostsOpenSSLAndAWarningWhenItsCopyIsOlder) {
  EXPECT_EQ(ReportText(report).find("OpenSSL"), std::string::npos);  // Windows: not told
  EXPECT_TRUE(nlohmann::json::parse(ReportJSON(report))["openssl"].is_null());

  report.openssl = JudgeHostOpenSSL(ProgramBytes({"libcrypto.so.3"}), SystemOpenSSL, SystemLibrary);
  std::string text = ReportText(report);
  EXPECT_NE(text.find("  Situacao: responde (versao 0.2.4)\n  OpenSSL: OpenSSL 3.0.17 1 Jul 2025 "
                      "(o do sistema, /lib/x86_64-linux-gnu/libcrypto.so.3)\n"),
            std::string::npos)
      << text;
  // Using the system's library calls for no action here, as the host's version and the system's
  // are the same by definition.
  EXPECT_EQ(text.find("Atualize o Quillory"), std::string::npos) << text;

  // The same report is now judged with a copy linked in: 3.0.2 against the system's 3.0.17,
  // compared number by number, is older and brings both the warning and the advice.
  report.openssl =
      JudgeHostOpenSSL(ProgramBytes({"OpenSSL 3.0.2 15 Mar 2022"}), SystemOpenSSL, SystemLibrary);
  text = ReportText(report);
  EXPECT_NE(text.find("  OpenSSL: OpenSSL 3.0.2 15 Mar 2022 (copia propria do aplicativo) AVISO: "
                      "mais antiga que a do sistema, OpenSSL 3.0.17 1 Jul 2025\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  Atualize o Quillory: o aplicativo usa uma copia propria do OpenSSL"),
            std::string::npos)
      << text;
  const auto j = nlohmann::json::parse(ReportJSON(report));
  EXPECT_EQ(j["openssl"]["version"], "OpenSSL 3.0.2 15 Mar 2022");
  EXPECT_EQ(j["openssl"]["shared"], false);
  EXPECT_EQ(j["openssl"]["system_version"], SystemOpenSSL);
  EXPECT_EQ(j["openssl"]["system_path"], SystemLibrary);
  EXPECT_EQ(j["openssl"]["older_than_system"], true);
  EXPECT_EQ(ExitStatus(report), 0);  // a warning: the host still answers

  // Empty bytes are also what checkOpenSSL passes on when the host cannot be read. The report then
  // admits that the version is unknown.
  report.openssl = JudgeHostOpenSSL("", SystemOpenSSL, SystemLibrary);
  EXPECT_NE(ReportText(report).find(
                "  OpenSSL: nao identificado (o do sistema: OpenSSL 3.0.17 1 Jul 2025)\n"),
            std::string::npos);
}

}  // namespace
}  // namespace quillory::setup::check

namespace quillory::setup::check {
namespace {

// A system root holding the Debian package's manifests, as the package writes them.
class PackagedManifestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = install::MakeTempDir(install::TempDir(), "quillory-package-check-");
    ASSERT_TRUE(dir) << dir.error().Text();
    root = *dir;
  }
  void TearDown() override { (void)install::RemoveAll(root); }

  // The manifest names the host by its installed path, without the temporary root, as on a real
  // system. The root goes only in front of the folder the file is written to. A second write for
  // the same target replaces its manifest, which a later test uses.
  void write(const install::Target& t, install::ManifestForm form, const std::string& entry) {
    const auto m = install::newManifest(install::PackagedHostPath, form, {&entry, 1});
    ASSERT_TRUE(install::writeManifestFile(install::JoinPath({root, t.ManifestDir}), m));
  }
  void writeAll() {
    for (const install::Target& t : install::PackageTargets()) {
      // Each form wants its own kind of entry: Firefox the add-on's ID, Chromium the extension's
      // origin.
      write(t, t.Form, t.Form == install::ManifestForm::Firefox ? AddonID : Origin);
    }
  }
  // The problems of the four browsers, in table order, with the host in the state given.
  std::vector<std::string> problems(FileState host) {
    std::vector<std::string> out;
    for (const RegistrationCheck& c : CheckPackagedManifests(root, allowed, probeAs(host))) {
      out.push_back(c.problem);
    }
    return out;
  }
  // Stands in for the look at the file system, so no host file has to be made under root. It also
  // checks that the root has been put in front of the path from the manifest. The lambda keeps
  // `this`, so it must not outlive the fixture.
  std::function<FileState(const std::string&)> probeAs(FileState host) {
    return [this, host](const std::string& path) {
      EXPECT_EQ(path, install::JoinPath({root, install::PackagedHostPath}));
      return host;
    };
  }

  // The expected texts below spell this ID out, so a change here has to be repeated there.
  static constexpr char AddonID[] = "assinatura@quillory.example";
  const Allowed allowed{{"abc"}, {AddonID}};
  std::string root;
};

TEST_F(PackagedManifestsTest, NoneThereMeansNotInstalled) {
  // Root exists but holds no manifest at all. That gives an empty result, not four problems; a
  // single missing file among others is a problem, as the next test shows.
  EXPECT_TRUE(CheckPackagedManifests(root, allowed, probeAs(FileState::Executable)).empty());
}

TEST_F(PackagedManifestsTest, EachBrowserJudgedWithItsFormAndTheHostItNames) {
  writeAll();
  const std::string ok;
  EXPECT_EQ(problems(FileState::Executable), std::vector<std::string>(4, ok));
  const auto checks = CheckPackagedManifests(root, allowed, probeAs(FileState::Executable));
  // The results come in the order of PackageTargets: Chrome, Chromium, Edge, Firefox. Both the
  // indexes into `targets` below and those into `got` depend on it.
  EXPECT_EQ(checks[3].browser, "Mozilla Firefox");
  EXPECT_EQ(
      checks[3].manifest,
      install::JoinPath({root, "/usr/lib/mozilla/native-messaging-hosts/com.quillory.host.json"}));

  // The message shows the path as the manifest has it, without root, although the probe was asked
  // about the one under root.
  const std::string gone = "o aplicativo /usr/lib/quillory/quillory-host nao existe";
  EXPECT_EQ(problems(FileState::Missing), std::vector<std::string>(4, gone));
  EXPECT_EQ(problems(FileState::NotExecutable)[0],
            "o aplicativo /usr/lib/quillory/quillory-host nao tem permissao de execucao");

  // Chromium's form in Firefox's folder, Edge's manifest removed, Chrome's for another extension.
  const auto targets = install::PackageTargets();
  // Three manifests are spoiled in different ways and Chromium's is left alone. Its empty problem
  // at index 1 shows that one browser's fault does not spread to another.
  write(targets[3], install::ManifestForm::Chromium, Origin);
  ASSERT_TRUE(install::RemoveFile(
      install::JoinPath({root, targets[2].ManifestDir, install::ManifestFileName})));
  write(targets[0], install::ManifestForm::Chromium, "chrome-extension://other/");
  const auto got = problems(FileState::Executable);
  EXPECT_EQ(got[0], "o manifesto nao admite chrome-extension://abc/ em allowed_origins");
  EXPECT_EQ(got[1], "");
  // rfind with position 0 tests for a prefix. The rest of the message is the system's error text,
  // which is not fixed here.
  EXPECT_EQ(got[2].rfind("manifesto ausente ou ilegivel: ", 0), 0u) << got[2];
  EXPECT_EQ(got[3], "o manifesto nao admite assinatura@quillory.example em allowed_extensions");
}

// The package alone is a working registration; what it leaves behind after `apt remove` is not.
TEST_F(PackagedManifestsTest, ReportExitStatusAndAdvice) {
  writeAll();
  Report r;
  r.host = {"/q/quillory-host", 10, "", HostState::Answers, "0.2.4"};
  // The user's own registration is given a problem on purpose, so that an exit status of 0 can
  // come only from the package.
  r.registrations = {
      {"Chromium", "/home/a/.config/chromium/NativeMessagingHosts", "/m", "manifesto ausente"}};
  r.package = CheckPackagedManifests(root, allowed, probeAs(FileState::Executable));
  EXPECT_EQ(ExitStatus(r), 0);
  std::string text = ReportText(r);
  EXPECT_NE(
      text.find("\nPacote do sistema (/usr/lib/quillory/quillory-host)\n  Google Chrome: ok\n    " +
                install::JoinPath(
                    {root, "/etc/opt/chrome/native-messaging-hosts/com.quillory.host.json"})),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("  Mozilla Firefox: ok\n    " +
                      install::JoinPath({root,
                                         "/usr/lib/mozilla/native-messaging-hosts/"
                                         "com.quillory.host.json"}) +
                      "\n    Admite: assinatura@quillory.example\n"),
            std::string::npos)
      << text;
  auto j = nlohmann::json::parse(ReportJSON(r));
  EXPECT_EQ(j["package_manifests"].size(), 4u);
  EXPECT_EQ(j["package_manifests"][3]["ok"], true);
  // The JSON lists the entries that matched, which tells which of several admitted extensions the
  // manifest serves.
  EXPECT_EQ(j["package_manifests"][0]["admits"], nlohmann::json::array({Origin}));

  // The manifests stay as they were and just the probe's answer changes. This is the state after a
  // removal that leaves the configuration files but takes the program.
  r.package = CheckPackagedManifests(root, allowed, probeAs(FileState::Missing));
  EXPECT_EQ(ExitStatus(r), 1);
  text = ReportText(r);
  EXPECT_NE(
      text.find(
          "Microsoft Edge: PROBLEMA: o aplicativo /usr/lib/quillory/quillory-host nao existe"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("sudo apt purge quillory"), std::string::npos) << text;

  // An empty list and no list mean different things: empty says that the package was looked for
  // and is not installed, while no list says that the question does not arise. The text shows "nao
  // instalado" for the first and drops the section for the second; the JSON has an empty array and
  // null.
  r.package = std::vector<RegistrationCheck>{};
  EXPECT_NE(
      ReportText(r).find("Pacote do sistema (/usr/lib/quillory/quillory-host)\n  nao instalado\n"),
      std::string::npos);
  EXPECT_TRUE(nlohmann::json::parse(ReportJSON(r))["package_manifests"].empty());
  r.package.reset();  // Windows: no such package, no such section
  EXPECT_EQ(ReportText(r).find("Pacote do sistema"), std::string::npos);
  EXPECT_TRUE(nlohmann::json::parse(ReportJSON(r))["package_manifests"].is_null());
}

}  // namespace
}  // namespace quillory::setup::check
