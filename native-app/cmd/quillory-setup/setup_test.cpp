/*
 * Tests the setup program from its option parser up to whole install and uninstall runs, with text
 * streams in memory. The flow tests go through one helper that builds the program's dependencies
 * from fixture members, calls the entry point and leaves the output to be compared. Files go to a
 * fresh folder and registry keys to a fake, and both last for a whole test, so a later run meets
 * what an earlier one left. The tests depend on that order: they repeat runs, and they change the
 * payload, the registry's failures or the staging folder between them.
 */
#include "setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "install/fake_registry.h"
#include "install/install.h"
#include "install/os.h"
#include "install/path.h"
#include "install/scoped_env.h"

namespace quillory::setup {
namespace {

// Each manifest form names every ID of its list, as origins for Chromium, in the list's order.
TEST(Allowed, EveryIDInItsForm) {
  const Allowed allowed{{"ours", "store"}, {"a@b", "{x}"}};
  EXPECT_EQ(allowed.entries(install::ManifestForm::Chromium),
            (std::vector<std::string>{"chrome-extension://ours/", "chrome-extension://store/"}));
  EXPECT_EQ(allowed.entries(install::ManifestForm::Firefox),
            (std::vector<std::string>{"a@b", "{x}"}));
  // The real lists are checked for content before front() is called, which is undefined on an
  // empty vector. A Chromium extension ID has 32 characters.
  const Allowed built = buildAllowed();
  ASSERT_FALSE(built.extensionIDs.empty());
  ASSERT_FALSE(built.addonIDs.empty());
  EXPECT_EQ(built.extensionIDs.front().size(), 32u);
}

TEST(ParseOptions, Table) {
  struct testCase {
    std::vector<std::string> args;
    std::optional<int> status;  // nothing: the program goes on
    bool uninstall;
  };
  // Parsing ends at the first argument that is not an option, at "--" or at a lone "-", so
  // "-uninstall" after "install" stays unread. When an option is repeated the last value wins:
  // "-uninstall=1" then "-uninstall=F" gives false. "-json" is refused with 2 alone but accepted
  // after "-check".
  const testCase cases[] = {
      {{}, std::nullopt, false},
      {{"-uninstall"}, std::nullopt, true},
      {{"--uninstall"}, std::nullopt, true},
      {{"-uninstall=false"}, std::nullopt, false},
      {{"--uninstall=TRUE"}, std::nullopt, true},
      {{"-uninstall=1", "-uninstall=F"}, std::nullopt, false},
      {{"-uninstall", "false"}, std::nullopt, true},  // a boolean takes no separate value
      {{"install", "-uninstall"}, std::nullopt, false},
      {{"--", "-uninstall"}, std::nullopt, false},
      {{"-", "-uninstall"}, std::nullopt, false},
      {{"-uninstall", "x", "-nope"}, std::nullopt, true},
      {{"-h"}, 0, false},
      {{"--help"}, 0, false},
      {{"-uninstall=yes"}, 2, false},
      {{"-uninstall="}, 2, false},
      {{"-nope"}, 2, false},
      {{"---uninstall"}, 2, false},
      {{"-=true"}, 2, false},
      {{"-check", "-json"}, std::nullopt, false},
      {{"-json"}, 2, false},
      {{"-check=maybe"}, 2, false},
  };
  for (const testCase& c : cases) {
    const std::string line = c.args.empty() ? "(none)" : c.args[0];
    options opts;
    base::BytesWriter err;
    EXPECT_EQ(parseOptions(c.args, opts, err), c.status) << line;
    // The uninstall flag is compared only when parsing lets the program go on; in rows with a
    // status, the false is just filler.
    if (!c.status) {
      EXPECT_EQ(opts.uninstall, c.uninstall) << line;
      EXPECT_TRUE(err.Data().empty()) << line;
    } else {
      // The usage, with the option's help text, on standard error.
      EXPECT_NE(
          std::string(base::AsText(err.Data())).find("remove Quillory instead of installing it"),
          std::string::npos)
          << line;
    }
  }
}

// A user's profile and temporary folder in a fresh folder, and an in-memory registry.
class FlowTest : public testing::Test {
 protected:
  // Only temp is created here. local is left absent, so a test can tell from its existence whether
  // a run wrote anything. The environment override sends the installation there instead of to the
  // real profile.
  void SetUp() override {
    auto dir = install::MakeTempDir(install::TempDir(), "quillory-setup-test-");
    ASSERT_TRUE(dir) << dir.error().Text();
    root = *dir;
    local = install::JoinPath({root, "local"});
    temp = install::JoinPath({root, "temp"});
    ASSERT_TRUE(install::MakeDirs(temp));
    env.emplace(install::LocalAppDataVar, local);
    installed = install::JoinPath({local, "Quillory", "quillory-host.exe"});
  }
  void TearDown() override {
    env.reset();
    (void)install::RemoveAll(root);
  }

  // Both writers are replaced on each call, so Out() holds the last run's text alone, while reg
  // and the files carry over. The default input is the Enter key that the closing prompt waits
  // for.
  int runSetup(std::vector<std::string> args, std::string_view input = "\n") {
    in.emplace(base::Bytes(input.begin(), input.end()));
    out = base::BytesWriter();
    err = base::BytesWriter();
    setup s{*in, out, err, payload, reg, temp};
    return programMain(s, args);
  }
  std::string Out() const { return std::string(base::AsText(out.Data())); }
  // This overload of is_empty throws if the folder does not exist, so call it only while temp
  // names a real one.
  bool stagingGone() const { return std::filesystem::is_empty(temp); }

  const std::string failure = "\nA instalacao falhou: ";
  const std::string advice = std::string(
                                 "\nFeche o Chrome e o Edge por completo e tente de novo. Se "
                                 "continuar, envie uma foto desta janela para ") +
                             supportEmail + ".\n";
  const std::string prompt = "\nPressione Enter para fechar.";

  std::string root, local, temp, installed;
  std::optional<install::ScopedEnv> env;
  std::optional<base::BytesReader> in;
  base::BytesWriter out, err;
  // Carriage return, line feed, 0x1a and zero are bytes that a text-mode write or a C string would
  // alter or cut, so comparing the installed file with this shows a binary copy.
  base::Bytes payload{'M', 'Z', '\r', '\n', 0x1a, 0, 0xff};
  install::FakeRegistry reg;
};

TEST_F(FlowTest, InstallThenUninstall) {
  // The second pass installs over the first and must look the same: still four registry keys, not
  // eight.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(runSetup({}), 0) << Out();
    EXPECT_EQ(Out(), "Instalando o aplicativo Quillory...\n\nPronto. Aplicativo instalado em " +
                         installed + "\nFeche o Chrome ou o Edge por completo e abra de novo.\n" +
                         prompt);
    EXPECT_TRUE(err.Data().empty());
    EXPECT_EQ(install::ReadWholeFile(installed).value(), payload);
    EXPECT_EQ(reg.keys.size(), 4u);
    EXPECT_TRUE(stagingGone());
  }
  const std::string manifests = install::JoinPath({local, "Quillory", "NativeMessagingHosts"});
  // Every extension and add-on this build admits, in the build's order.
  const Allowed allowed = buildAllowed();
  // Both manifests have the same file name, so the Firefox one needs its own subfolder.
  const struct {
    std::string file;
    install::ManifestForm form;
    std::vector<std::string> allowed;
  } written[] = {
      {install::JoinPath({manifests, "com.quillory.host.json"}), install::ManifestForm::Chromium,
       allowed.entries(install::ManifestForm::Chromium)},
      {install::JoinPath({manifests, "Firefox", "com.quillory.host.json"}),
       install::ManifestForm::Firefox, allowed.entries(install::ManifestForm::Firefox)},
  };
  for (const auto& w : written) {
    auto text = install::ReadWholeFile(w.file);
    ASSERT_TRUE(text) << w.file;
    EXPECT_EQ(base::AsText(*text),
              install::encodeManifest(install::newManifest(installed, w.form, w.allowed)));
  }

  // The second pass finds nothing left to remove and must still succeed with the same message.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(runSetup({"-uninstall"}), 0) << Out();
    EXPECT_EQ(Out(), "Quillory removido deste computador.\n" + prompt);
    EXPECT_TRUE(reg.keys.empty());
    EXPECT_FALSE(install::IsDir(install::JoinPath({local, "Quillory"})));
  }
}

TEST_F(FlowTest, Failures) {
  // Built without the host: nothing printed before the block, nothing written.
  payload.clear();
  // With empty input the final wait meets the end of the stream instead of a line feed, and the
  // run must still return 1.
  EXPECT_EQ(runSetup({}, ""), 1);
  EXPECT_EQ(Out(),
            failure + "este instalador foi gerado sem o aplicativo embutido" + advice + prompt);
  EXPECT_FALSE(install::IsDir(local));
  EXPECT_TRUE(stagingGone());
  // Removal does not need the host.
  EXPECT_EQ(runSetup({"--uninstall=true"}), 0);

  payload = {'M', 'Z'};
  reg.failCreate = "Edge";
  EXPECT_EQ(runSetup({}), 1);
  EXPECT_EQ(Out(), "Instalando o aplicativo Quillory...\n" + failure +
                       "install: Microsoft Edge: create registry key: Access is denied." + advice +
                       prompt);
  EXPECT_TRUE(install::ReadWholeFile(installed).has_value());  // nothing is rolled back
  EXPECT_TRUE(stagingGone());

  reg.failDelete = "Chromium";
  EXPECT_EQ(runSetup({"-uninstall"}), 1);
  EXPECT_EQ(Out(), failure + "install: Chromium: delete registry key: Access is denied." + advice +
                       prompt);
  // A failed key deletion leaves the host file in place.
  EXPECT_TRUE(install::ReadWholeFile(installed).has_value());

  // The staging folder cannot be made.
  temp = install::JoinPath({root, "missing"});
  // failCreate is still set from above, yet the error is the folder's, so staging comes before the
  // registry step.
  EXPECT_EQ(runSetup({}), 1);
  // Only the start is compared, as the rest of the message depends on the cause reported.
  EXPECT_TRUE(Out().starts_with("Instalando o aplicativo Quillory...\n" + failure +
                                "criar pasta temporaria: "))
      << Out();
}

TEST_F(FlowTest, BadCommandLineNeitherRunsNorWaits) {
  EXPECT_EQ(runSetup({"-x"}), 2);
  EXPECT_EQ(runSetup({"-h"}), 0);
  EXPECT_TRUE(out.Data().empty());
  EXPECT_FALSE(install::IsDir(local));
}

// Reads one line feed, then fails the test if asked for more.
class oneLine final : public base::Reader {
 public:
  // The 'x' before the line feed shows that other characters do not matter to the wait. The size
  // check ties this test to a 4096-byte read buffer, so changing that size means changing it here.
  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    EXPECT_EQ(buffer.size(), 4096u);
    EXPECT_FALSE(done) << "read past the line feed";
    done = true;
    buffer[0] = 'x';
    buffer[1] = '\n';
    return 2;
  }

 private:
  bool done = false;
};

TEST_F(FlowTest, WaitForEnterStopsAtTheLineFeed) {
  // This reader hides the fixture's in. The setup is built by hand because runSetup always
  // supplies a BytesReader, which would not report an extra read.
  oneLine in;
  setup s{in, out, err, payload, reg, temp};
  waitForEnter(s);
  EXPECT_EQ(Out(), prompt);
}

}  // namespace
}  // namespace quillory::setup
