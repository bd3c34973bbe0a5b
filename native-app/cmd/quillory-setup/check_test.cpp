#include "check.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "install/os.h"
#include "install/path.h"
#include "messaging/framing.h"
#include "x509/testing.h"

namespace quillory::setup::check {
namespace {

using signer::Fitness;

const std::string Origin = "chrome-extension://abc/";

std::string Manifest(const std::string& path, const std::string& origin,
                     const std::string& type = "stdio") {
  return R"({"name":"com.quillory.host","path":")" + path + R"(","type":")" + type +
         R"(","allowed_origins":[")" + origin + R"("]})";
}

TEST(ManifestProblem, NamesWhatIsWrong) {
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
    EXPECT_EQ(ManifestProblem(c.text, "/h", install::ManifestForm::Chromium, Origin), c.want)
        << c.text;
  }
  EXPECT_EQ(ManifestProblem(Manifest("/h", Origin), "/h", install::ManifestForm::Firefox, "a@b"),
            "o manifesto nao admite a@b em allowed_extensions");
}

TEST(JudgeVersionAnswer, SameOtherOrNone) {
  EXPECT_EQ(JudgeVersionAnswer(R"({"result":"ok","host_version":"1.2.3"})", "1.2.3"),
            std::make_pair(HostState::Answers, std::string("1.2.3")));
  EXPECT_EQ(JudgeVersionAnswer(R"({"result":"ok","host_version":"0.9"})", "1.2.3"),
            std::make_pair(HostState::OtherVersion, std::string("0.9")));
  EXPECT_EQ(JudgeVersionAnswer("garbage", "1.2.3").first, HostState::NoAnswer);
}

// The answer is the first frame of what the host wrote; anything after it is not read.
TEST(JudgeHostOutput, ReadsTheFirstFrame) {
  base::BytesWriter out;
  ASSERT_TRUE(messaging::WriteFrame(out, R"({"result":"ok","host_version":"1.2.3"})"));
  const std::string frame(base::AsText(out.Data()));
  EXPECT_EQ(JudgeHostOutput(frame + "trailing", "1.2.3"),
            std::make_pair(HostState::Answers, std::string("1.2.3")));
  EXPECT_EQ(JudgeHostOutput(frame.substr(0, frame.size() - 1), "1.2.3"),
            std::make_pair(HostState::NoAnswer, std::string("resposta invalida")));
}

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
    listed.chain = ChainCheck{1, {chain::Stop::Why::DownloadFailed, "http://ac/x.p7b", "timeout"}};
    report.host = {"C:\\q\\quillory-host.exe", 1234, "", HostState::Answers, "0.2.4"};
    report.registrations = {
        {"Google Chrome",
         "HKEY_CURRENT_USER\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.quillory.host",
         "C:\\q\\m.json", "", ""},
        {"Microsoft Edge",
         "HKEY_CURRENT_USER\\Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.quillory.host",
         "", "a chave nao existe", "C:\\admin\\m.json"},
    };
    report.store.available = true;
    report.store.certificates = {
        listed,
        DescribeCertificate(*make("Bruno Sem Chave"), {Fitness::NoPrivateKey}, "", "", now),
        DescribeCertificate(*make("Carla Token"), {Fitness::KeyNotUsable, 0x80090016}, "Vendor CSP",
                            "", now),
    };
  }
  Report report;
};

TEST_F(ReportTest, TextHasEachSectionEachCertificateAndWhatToDo) {
  const std::string text = ReportText(report);
  for (const char* want : {
           "Aplicativo\n  Arquivo: C:\\q\\quillory-host.exe (1234 bytes)\n  Situacao: responde "
           "(versao 0.2.4)\n",
           "  Google Chrome: ok\n",
           "  Microsoft Edge: PROBLEMA: a chave nao existe\n",
           "preferido pelo Chrome: C:\\admin\\m.json\n",
           "  - Ana Listada | emissor: AC Raiz | valido de ",
           "    listado (A1, CNG, Microsoft Software Key Storage Provider) VENCIDO\n",
           "    cadeia: incompleta apos 1 emissores: falha ao baixar http://ac/x.p7b: timeout\n",
           "    deixado de fora: sem chave privada associada\n",
           "    deixado de fora: chave inutilizavel (provedor ausente ou erro 0x80090016)\n",
           "\nO que fazer\n",
           "  Instale de novo para refazer o registro nos navegadores.\n",
           "  Conecte o token ou cartao e instale o programa do fabricante.\n",
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\nin:\n" << text;
  }
  EXPECT_EQ(ExitStatus(report), 0);  // one browser is enough
}

TEST_F(ReportTest, JSONCarriesTheSameFactsUnderStableNames) {
  const auto j = nlohmann::json::parse(ReportJSON(report));
  EXPECT_EQ(j["host"]["state"], "answers");
  EXPECT_EQ(j["registrations"][1]["ok"], false);
  EXPECT_EQ(j["registrations"][1]["machine_wide_manifest"], "C:\\admin\\m.json");
  const auto& certs = j["store"]["certificates"];
  ASSERT_EQ(certs.size(), 3u);
  EXPECT_EQ(certs[0]["listed"], true);
  EXPECT_EQ(certs[0]["kind"], "A1");
  EXPECT_EQ(certs[0]["expired"], true);
  EXPECT_EQ(certs[0]["thumbprint"].get<std::string>().size(), 40u);
  EXPECT_EQ(certs[0]["chain"]["stop"], "download_failed");
  EXPECT_EQ(certs[1]["reason"], "no_private_key");
  EXPECT_TRUE(certs[1]["chain"].is_null());
  EXPECT_EQ(certs[2]["key_error"], "0x80090016");
  EXPECT_FALSE(j["advice"].empty());
  EXPECT_EQ(j["exit_status"], 0);
}

TEST_F(ReportTest, ExitStatusNeedsAnAnsweringHostAndOneWorkingBrowser) {
  report.registrations[0].problem = "a chave nao existe";
  EXPECT_EQ(ExitStatus(report), 1);
  report.registrations[0].problem = "";
  report.host.state = HostState::OtherVersion;
  EXPECT_EQ(ExitStatus(report), 1);
  EXPECT_NE(ReportText(report).find("desatualizado"), std::string::npos);
}

TEST(Report, AllWellEndsWithoutAdviceAndLinuxSaysTheStoreIsWindowsOnly) {
  Report r;
  r.host = {"/q/quillory-host", 10, "", HostState::Answers, "0.2.4"};
  r.registrations = {{"Chromium", "/home/a/.config/chromium/NativeMessagingHosts", "/m", "", ""}};
  const std::string text = ReportText(r);
  EXPECT_EQ(text.find("O que fazer"), std::string::npos) << text;
  EXPECT_NE(text.find("o repositorio de certificados existe somente no Windows"),
            std::string::npos);
  EXPECT_EQ(ExitStatus(r), 0);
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

  void write(const install::Target& t, install::ManifestForm form, const std::string& allowed) {
    const auto m = install::newManifest(install::PackagedHostPath, form, {&allowed, 1});
    ASSERT_TRUE(install::writeManifestFile(install::JoinPath({root, t.ManifestDir}), m));
  }
  void writeAll() {
    for (const install::Target& t : install::PackageTargets()) {
      write(t, t.Form, t.Form == install::ManifestForm::Firefox ? AddonID : Origin);
    }
  }
  // The problems of the four browsers, in table order, with the host in the state given.
  std::vector<std::string> problems(FileState host) {
    std::vector<std::string> out;
    for (const RegistrationCheck& c :
         CheckPackagedManifests(root, Origin, AddonID, probeAs(host))) {
      out.push_back(c.problem);
    }
    return out;
  }
  std::function<FileState(const std::string&)> probeAs(FileState host) {
    return [this, host](const std::string& path) {
      EXPECT_EQ(path, install::JoinPath({root, install::PackagedHostPath}));
      return host;
    };
  }

  static constexpr char AddonID[] = "assinatura@quillory.example";
  std::string root;
};

TEST_F(PackagedManifestsTest, NoneThereMeansNotInstalled) {
  EXPECT_TRUE(
      CheckPackagedManifests(root, Origin, AddonID, probeAs(FileState::Executable)).empty());
}

TEST_F(PackagedManifestsTest, EachBrowserJudgedWithItsFormAndTheHostItNames) {
  writeAll();
  const std::string ok;
  EXPECT_EQ(problems(FileState::Executable), std::vector<std::string>(4, ok));
  const auto checks = CheckPackagedManifests(root, Origin, AddonID, probeAs(FileState::Executable));
  EXPECT_EQ(checks[3].browser, "Mozilla Firefox");
  EXPECT_EQ(
      checks[3].manifest,
      install::JoinPath({root, "/usr/lib/mozilla/native-messaging-hosts/com.quillory.host.json"}));

  const std::string gone = "o aplicativo /usr/lib/quillory/quillory-host nao existe";
  EXPECT_EQ(problems(FileState::Missing), std::vector<std::string>(4, gone));
  EXPECT_EQ(problems(FileState::NotExecutable)[0],
            "o aplicativo /usr/lib/quillory/quillory-host nao tem permissao de execucao");

  // Chromium's form in Firefox's folder, Edge's manifest removed, Chrome's for another extension.
  const auto targets = install::PackageTargets();
  write(targets[3], install::ManifestForm::Chromium, Origin);
  ASSERT_TRUE(install::RemoveFile(
      install::JoinPath({root, targets[2].ManifestDir, install::ManifestFileName})));
  write(targets[0], install::ManifestForm::Chromium, "chrome-extension://other/");
  const auto got = problems(FileState::Executable);
  EXPECT_EQ(got[0], "o manifesto nao admite chrome-extension://abc/ em allowed_origins");
  EXPECT_EQ(got[1], "");
  EXPECT_EQ(got[2].rfind("manifesto ausente ou ilegivel: ", 0), 0u) << got[2];
  EXPECT_EQ(got[3], "o manifesto nao admite assinatura@quillory.example em allowed_extensions");
}

// The package alone is a working registration; what it leaves behind after `apt remove` is not.
TEST_F(PackagedManifestsTest, ReportExitStatusAndAdvice) {
  writeAll();
  Report r;
  r.host = {"/q/quillory-host", 10, "", HostState::Answers, "0.2.4"};
  r.registrations = {
      {"Chromium", "/home/a/.config/chromium/NativeMessagingHosts", "/m", "manifesto ausente", ""}};
  r.package = CheckPackagedManifests(root, Origin, AddonID, probeAs(FileState::Executable));
  EXPECT_EQ(ExitStatus(r), 0);
  std::string text = ReportText(r);
  EXPECT_NE(
      text.find("\nPacote do sistema (/usr/lib/quillory/quillory-host)\n  Google Chrome: ok\n    " +
                install::JoinPath(
                    {root, "/etc/opt/chrome/native-messaging-hosts/com.quillory.host.json"})),
      std::string::npos)
      << text;
  auto j = nlohmann::json::parse(ReportJSON(r));
  EXPECT_EQ(j["package_manifests"].size(), 4u);
  EXPECT_EQ(j["package_manifests"][3]["ok"], true);

  r.package = CheckPackagedManifests(root, Origin, AddonID, probeAs(FileState::Missing));
  EXPECT_EQ(ExitStatus(r), 1);
  text = ReportText(r);
  EXPECT_NE(
      text.find(
          "Microsoft Edge: PROBLEMA: o aplicativo /usr/lib/quillory/quillory-host nao existe"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("sudo apt purge quillory"), std::string::npos) << text;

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
