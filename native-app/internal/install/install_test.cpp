#include "install/install.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "install/fake_registry.h"
#include "install/os.h"
#include "install/scoped_env.h"

namespace quillory::install {
namespace {

#ifdef _WIN32
constexpr char Sep = '\\';
#else
constexpr char Sep = '/';
#endif

TEST(Manifest, BytesOnDiskInBothForms) {
  struct testCase {
    std::string path;
    ManifestForm form;
    std::vector<std::string> allowed;
    std::string wantPath;  // the JSON text of "path"
    std::string wantList;  // the list's line up to "[", then the lines between "[" and "]"
  };
  const testCase cases[] = {
      {R"(C:\Users\Ana\AppData\Local\Quillory\quillory-host.exe)",
       ManifestForm::Chromium,
       {"chrome-extension://hkmoaplcbdfenijgphkmcoalbefdgnji/"},
       R"("C:\\Users\\Ana\\AppData\\Local\\Quillory\\quillory-host.exe")",
       "  \"allowed_origins\": [\n    \"chrome-extension://hkmoaplcbdfenijgphkmcoalbefdgnji/\"\n"},
      {R"(C:\Users\P&D <x>\Jos)"
       "\xC3\xA9\xE2\x80\xA8\\h.exe",
       ManifestForm::Chromium,
       {"chrome-extension://b/", "chrome-extension://a/"},
       R"("C:\\Users\\P\u0026D \u003cx\u003e\\Jos)"
       "\xC3\xA9"
       R"(\u2028\\h.exe")",
       "  \"allowed_origins\": [\n    \"chrome-extension://b/\",\n    \"chrome-extension://a/\"\n"},
      {R"(C:\Q\quillory-host.exe)",
       ManifestForm::Firefox,
       {"assinatura@quillory.example", "{6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b}"},
       R"("C:\\Q\\quillory-host.exe")",
       "  \"allowed_extensions\": [\n    \"assinatura@quillory.example\",\n"
       "    \"{6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b}\"\n"},
  };
  for (const testCase& c : cases) {
    const std::string want =
        "{\n"
        "  \"name\": \"com.quillory.host\",\n"
        "  \"description\": \"Quillory - assinatura digital local de documentos\",\n"
        "  \"path\": " +
        c.wantPath +
        ",\n"
        "  \"type\": \"stdio\",\n" +
        c.wantList +
        "  ]\n"
        "}\n";
    EXPECT_EQ(encodeManifest(newManifest(c.path, c.form, c.allowed)), want);
  }
}

// A fresh LOCALAPPDATA with a trailing separator, which must not show up doubled in any path.
class InstallTest : public testing::Test {
 protected:
  void SetUp() override {
    auto dir = MakeTempDir(TempDir(), "quillory-install-test-");
    ASSERT_TRUE(dir) << dir.error().Text();
    root = *dir;
    env.emplace(LocalAppDataVar, root + Sep);
    const std::string manifests = root + Sep + "Quillory" + Sep + "NativeMessagingHosts";
    manifest = manifests + Sep + "com.quillory.host.json";
    firefoxManifest = manifests + Sep + "Firefox" + Sep + "com.quillory.host.json";
  }
  void TearDown() override {
    env.reset();
    (void)RemoveAll(root);
  }

  static std::string key(const std::string& browser) {
    return "Software\\" + browser + "\\NativeMessagingHosts\\com.quillory.host";
  }
  static std::string text(const std::string& path) {
    auto data = ReadWholeFile(path);
    return data ? std::string(base::AsText(*data)) : "<" + data.error().Text() + ">";
  }

  // Both manifests as Install writes them for `exe`.
  void expectManifests(const std::string& exe) {
    EXPECT_EQ(text(manifest), encodeManifest(newManifest(exe, ManifestForm::Chromium, origins)));
    EXPECT_EQ(text(firefoxManifest),
              encodeManifest(newManifest(exe, ManifestForm::Firefox, addons)));
  }

  const std::vector<std::string> origins{"chrome-extension://hkmoaplcbdfenijgphkmcoalbefdgnji/"};
  const std::vector<std::string> addons{"assinatura@quillory.example"};
  std::optional<ScopedEnv> env;
  std::string root, manifest, firefoxManifest;
  FakeRegistry reg;
};

TEST_F(InstallTest, InstallTwiceWritesTwoManifestsAndFourKeys) {
  const std::string exe = root + Sep + "Quillory" + Sep + "quillory-host.exe";
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(Install(exe, origins, addons, reg));
    const std::map<std::string, std::string> want{{key("Google\\Chrome"), manifest},
                                                  {key("Chromium"), manifest},
                                                  {key("Microsoft\\Edge"), manifest},
                                                  {key("Mozilla"), firefoxManifest}};
    EXPECT_EQ(reg.keys, want);
    expectManifests(exe);
  }
}

TEST_F(InstallTest, RegistrationFailuresLeaveEarlierKeys) {
  struct testCase {
    std::string failCreate, failSet, wantError;
    std::map<std::string, std::string> wantKeys;
  };
  const testCase cases[] = {
      {"Chromium",
       "",
       "install: Chromium: create registry key: Access is denied.",
       {{key("Google\\Chrome"), manifest}}},
      // The key was made before its value failed; Windows keeps it too.
      {"",
       "Edge",
       "install: Microsoft Edge: Access is denied.",
       {{key("Google\\Chrome"), manifest},
        {key("Chromium"), manifest},
        {key("Microsoft\\Edge"), ""}}},
      {"Mozilla",
       "",
       "install: Mozilla Firefox: create registry key: Access is denied.",
       {{key("Google\\Chrome"), manifest},
        {key("Chromium"), manifest},
        {key("Microsoft\\Edge"), manifest}}},
  };
  for (const testCase& c : cases) {
    FakeRegistry reg;
    reg.failCreate = c.failCreate;
    reg.failSet = c.failSet;
    auto got = Install("h.exe", origins, addons, reg);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.wantError);
    EXPECT_TRUE(got.error().Is(reg.denied));
    EXPECT_EQ(reg.keys, c.wantKeys);
    expectManifests("h.exe");
  }
}

TEST_F(InstallTest, UninstallStopsAtAFailedDeletion) {
  struct testCase {
    std::string installFailsAt, failDelete, wantError;
    std::vector<std::string> wantKeys;
    bool wantManifests;
  };
  const testCase cases[] = {
      {"", "", "", {}, false},
      {"Chromium", "", "", {}, false},  // an earlier install that stopped after Chrome
      {"Mozilla", "", "", {}, false},   // or one from before Firefox was registered
      {"",
       "Edge",
       "install: Microsoft Edge: delete registry key: Access is denied.",
       {key("Microsoft\\Edge"), key("Mozilla")},
       true},
      {"",
       "Mozilla",
       "install: Mozilla Firefox: delete registry key: Access is denied.",
       {key("Mozilla")},
       true},
      {"",
       "Chrome",
       "install: Google Chrome: delete registry key: Access is denied.",
       {key("Chromium"), key("Google\\Chrome"), key("Microsoft\\Edge"), key("Mozilla")},
       true},
  };
  for (const testCase& c : cases) {
    FakeRegistry reg;
    reg.failCreate = c.installFailsAt;
    (void)Install("h.exe", origins, addons, reg);
    reg.failCreate.clear();
    reg.failDelete = c.failDelete;
    auto got = Uninstall(reg);
    EXPECT_EQ(got ? "" : got.error().Text(), c.wantError);
    std::vector<std::string> left;
    for (const auto& [path, value] : reg.keys) left.push_back(path);
    EXPECT_EQ(left, c.wantKeys);
    EXPECT_EQ(ReadWholeFile(manifest).has_value(), c.wantManifests) << c.wantError;
    EXPECT_EQ(ReadWholeFile(firefoxManifest).has_value(), c.wantManifests) << c.wantError;
  }
}

TEST_F(InstallTest, UninstallWithNothingInstalled) {
  ASSERT_TRUE(Uninstall(reg));
  ASSERT_TRUE(RemoveInstalledBinary());
}

TEST_F(InstallTest, ManifestNotWrittenTouchesNoKey) {
  const std::string quillory = root + Sep + "Quillory";
  const std::string dir = quillory + Sep + "NativeMessagingHosts";
  const std::string firefoxDir = dir + Sep + "Firefox";
  // A file where a manifest folder belongs: the installed folder, or Firefox's alone.
  struct testCase {
    std::string parent, blocked;
    std::string wantFolder;
  };
  for (const testCase& c : {testCase{root, quillory, dir}, testCase{dir, firefoxDir, firefoxDir}}) {
    ASSERT_TRUE(MakeDirs(c.parent));
    ASSERT_TRUE(WriteWholeFile(c.blocked, base::AsBytes("x"), 0644));
    auto got = Install("h.exe", origins, addons, reg);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Text().starts_with("install: create " + c.wantFolder + ": "))
        << got.error().Text();
    EXPECT_TRUE(reg.keys.empty());
    ASSERT_TRUE(RemoveAll(quillory));
  }
}

TEST_F(InstallTest, InstallBinaryCopiesAndReplaces) {
  const std::string source = root + Sep + "quillory-host.exe";
  const std::string dest = root + Sep + "Quillory" + Sep + "quillory-host.exe";
  for (std::string content : {std::string("MZ\r\n\x1a\0old", 9), std::string("MZ new")}) {
    ASSERT_TRUE(WriteWholeFile(source, base::AsBytes(content), 0755));
    auto got = InstallBinary(source);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, dest);
    EXPECT_EQ(text(dest), content);
  }
  ASSERT_TRUE(Install(dest, origins, addons, reg));
  ASSERT_TRUE(RemoveInstalledBinary());
  EXPECT_FALSE(IsDir(root + Sep + "Quillory"));
  EXPECT_TRUE(IsDir(root));
}

TEST_F(InstallTest, InstallBinaryFailures) {
  const std::string missing = root + Sep + "missing.exe";
  auto got = InstallBinary(missing);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Text().starts_with("install: read " + missing + ": "));

  // A folder in the way of the destination file.
  const std::string source = root + Sep + "h.exe";
  ASSERT_TRUE(WriteWholeFile(source, base::AsBytes("MZ"), 0755));
  const std::string dest = root + Sep + "Quillory" + Sep + "h.exe";
  ASSERT_TRUE(MakeDirs(dest));
  got = InstallBinary(source);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Text().starts_with("install: write " + dest + ": "))
      << got.error().Text();
}

TEST_F(InstallTest, LocalAppDataUnsetOrEmpty) {
  for (const std::optional<std::string>& value : {std::optional<std::string>(), {""}}) {
    ScopedEnv::Set(LocalAppDataVar, value);
    const std::string want = "install: %LOCALAPPDATA% is not set";
    EXPECT_EQ(BinaryDir().error().Text(), want);
    EXPECT_EQ(Targets().error().Text(), want);
    EXPECT_EQ(InstallBinary("h.exe").error().Text(), want);
    EXPECT_EQ(RemoveInstalledBinary().error().Text(), want);
    EXPECT_EQ(Install("h.exe", origins, addons, reg).error().Text(), want);
    EXPECT_EQ(Uninstall(reg).error().Text(), want);
    EXPECT_TRUE(reg.keys.empty());
  }
}

}  // namespace
}  // namespace quillory::install
