// The host as a whole program: started with pipes, fed frames, judged by its frames, its one
// standard-error line and its exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/base64.h"
#include "host_process.h"
#include "x509/certificate.h"

namespace quillory::client {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> TestSigner = {"QUILLORY_TEST_SIGNER=1"};

HostProcess::Exit RunOnce(std::string_view input, const std::vector<std::string>& env = TestSigner,
                          const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {QUILLORY_HOST_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  auto exit = RunHost(argv, env, input, 20s);
  EXPECT_TRUE(exit) << exit.error().Text();
  return exit ? *exit : HostProcess::Exit{};
}

std::string Version(std::string_view nonce) {
  return Frame(R"({"type":"VERSION","nonce":")" + std::string(nonce) + R"("})");
}
std::string VersionAnswer(std::string_view nonce) {
  return Frame(R"({"nonce":")" + std::string(nonce) +
               R"(","api":"1.0","result":"ok","host_version":")" QUILLORY_VERSION R"("})");
}

// The fatal line: local date and time, a space, the message, one line feed.
void ExpectFatalLine(const std::string& errors, const std::string& message) {
  static const std::regex fatalLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(errors, m, fatalLine)) << errors;
  EXPECT_EQ(m[1].str(), message);
}

TEST(HostProgram, AnswersVersionAndEndsCleanlyWhicheverBrowserStartedIt) {
  const std::vector<std::string> starts[] = {
      {},
      {"chrome-extension://hkmoaplcbdfenijgphkmcoalbefdgnji/"},
      {"chrome-extension://hkmoaplcbdfenijgphkmcoalbefdgnji/", "--parent-window=1312"},
      // Firefox: the manifest's path and the add-on ID.
      {"/home/ana/.mozilla/native-messaging-hosts/com.quillory.host.json",
       "assinatura@quillory.example"},
  };
  for (const auto& args : starts) {
    const auto exit = RunOnce(Version("v1"), TestSigner, args);
    EXPECT_EQ(exit.status, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(exit.output, VersionAnswer("v1")) << ::testing::PrintToString(args);
    EXPECT_EQ(exit.errors, "") << ::testing::PrintToString(args);
  }

  const auto empty = RunOnce("");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.output, "");
  EXPECT_EQ(empty.errors, "");
}

TEST(HostProgram, FatalInputsEndWithStatusOneAfterEarlierAnswers) {
  const struct {
    std::string input;
    std::string message;
  } cases[] = {
      {Version("a") + std::string("\x05\x00", 2),
       "quillory-host: read request: messaging: read length: unexpected EOF"},
      {Version("a") + Frame("{\"type\":\"VERSION\"").substr(0, 10),
       "quillory-host: read request: messaging: read payload: unexpected EOF"},
      {Version("a") + std::string("\x01\x00\x08\x00", 4) + std::string(100, ' '),
       "quillory-host: read request: messaging: message exceeds 524288 bytes"},
  };
  for (const auto& c : cases) {
    const auto exit = RunOnce(c.input);
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.output, VersionAnswer("a"));
    ExpectFatalLine(exit.errors, c.message);
  }

  const auto hello = RunOnce(Version("a") + Frame("hello"));
  EXPECT_EQ(hello.status, 1);
  EXPECT_EQ(hello.output, VersionAnswer("a"));
  EXPECT_NE(hello.errors.find("quillory-host: read request: messaging: unmarshal request: "),
            std::string::npos)
      << hello.errors;
}

TEST(HostProgram, TheTestSignerOnlyWhenTheSwitchIsExactlyOne) {
  // Otherwise the platform signer: on Linux the tokens, here a SoftHSM2 folder without any.
  char dir[] = "/tmp/quillory-notokens-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string conf = std::string(dir) + "/softhsm2.conf";
  FILE* f = std::fopen(conf.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "directories.tokendir = %s\n", dir);
  std::fclose(f);
  const std::string listing = Frame(R"({"type":"CERT","nonce":"c","origin":"https://a.example"})");
  for (const std::string value : {"true", "01", " 1", ""}) {
    const auto exit =
        RunOnce(Version("v") + listing, {"QUILLORY_TEST_SIGNER=" + value, "SOFTHSM2_CONF=" + conf});
    EXPECT_EQ(exit.status, 0) << value;
    EXPECT_EQ(exit.output, VersionAnswer("v") + Frame(R"({"nonce":"c","api":"1.0","result":"ok"})"))
        << value;
    EXPECT_EQ(exit.errors, "") << value;
  }
  std::remove(conf.c_str());
  rmdir(dir);
}

TEST(HostProgram, OnePortServesRequestsInOrderAndSurvivesBadOnes) {
  // No dialog program on PATH: the batch below must not wait for someone at a real desktop.
  auto host =
      HostProcess::Start({QUILLORY_HOST_PATH}, {"QUILLORY_TEST_SIGNER=1", "PATH=/nonexistent"});
  ASSERT_TRUE(host) << host.error().Text();
  const struct {
    std::string request, answer;
  } exchanges[] = {
      {R"({"type":"VERSION","nonce":"1"})",
       R"({"nonce":"1","api":"1.0","result":"ok","host_version":")" QUILLORY_VERSION R"("})"},
      {R"({"type":"CERT","origin":"https://a"})",
       R"({"nonce":"","api":"1.0","result":"invalid_request","error_message":"messaging: request missing nonce"})"},
      {R"({"type":"CERT","nonce":"3","origin":"http://example.com"})",
       R"x({"nonce":"3","api":"1.0","result":"invalid_request","error_message":"messaging: origin must be an https:// URL (or http://localhost / http://127.0.0.1 in development)"})x"},
      {R"({"Type":"VERSION","NONCE":"4","origin":"https://a"})",
       R"({"nonce":"4","api":"1.0","result":"ok","host_version":")" QUILLORY_VERSION R"("})"},
  };
  for (const auto& e : exchanges) {
    ASSERT_TRUE(host->Send(e.request));
    auto answer = host->Receive(20s);
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ(*answer, e.answer);
  }
  // Every other kind gets exactly one answer with its nonce, never silence.
  for (const std::string type : {"CERT", "SIGN", "SIGN_BATCH"}) {
    ASSERT_TRUE(host->Send(
        R"({"type":")" + type + R"(","nonce":"k-)" + type +
        R"(","origin":"https://a","cert_id":"memory-test-cert","hash":"AAAA","items":[{"hash":"AAAA","hash_algorithm":"SHA-256"}]})"));
    auto answer = host->Receive(20s);
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_NE(answer->find(R"("nonce":"k-)" + type + "\""), std::string::npos) << *answer;
  }
  auto exit = host->Finish(20s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 0);
  EXPECT_EQ(exit->errors, "");
}

TEST(HostProgram, TestSignerAnswersCertWithItsCertificate) {
  const auto exit =
      RunOnce(Frame(R"({"type":"CERT","nonce":"c1","origin":"https://example.org"})"));
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.errors, "");
  ASSERT_GT(exit.output.size(), 4u);
  const auto resp = nlohmann::json::parse(exit.output.substr(4));
  EXPECT_EQ(resp["nonce"], "c1");
  EXPECT_EQ(resp["result"], "ok");
  ASSERT_EQ(resp["certificates"].size(), 1u);
  const auto& cert = resp["certificates"][0];
  EXPECT_EQ(cert["id"], "memory-test-cert");
  EXPECT_EQ(cert["kind"], "A1");
  EXPECT_FALSE(cert.contains("key_provider"));
  EXPECT_FALSE(cert.contains("chain_der"));
  EXPECT_EQ(cert["subject"],
            "CN=Quillory Test Signer,O=Quillory (certificado de teste - NAO USAR EM PRODUCAO)");
  EXPECT_EQ(cert["subject"], cert["issuer"]);
  auto der = base::Base64Decode(cert["certificate_der"].get<std::string>());
  ASSERT_TRUE(der.has_value());
  EXPECT_TRUE(x509::Certificate::Parse(*der).has_value());
}

TEST(HostProgram, LargestFrameIsAccepted) {
  // A payload of exactly 524288 bytes: the request padded with white space.
  std::string payload = R"({"type":"VERSION","nonce":"big"})";
  payload.resize(524288, ' ');
  const auto exit = RunOnce(Frame(payload));
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.output, VersionAnswer("big"));
}

}  // namespace
}  // namespace quillory::client
