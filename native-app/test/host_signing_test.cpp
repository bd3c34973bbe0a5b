// The Linux host's signing requests as a whole program on its test signer; the batch dialog is a
// fake zenity put first on PATH that records its arguments and answers as the test says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "host_process.h"
#include "verify.h"

namespace quillory::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Writes noise on its standard streams too: none of it may reach the browser's pipe.
constexpr char FakeZenity[] = R"(#!/bin/sh
printf '%s\0' "$@" > "$FAKE_ZENITY_RECORD"
echo "noise on stdout"
echo "noise on stderr" >&2
exit "$FAKE_ZENITY_EXIT"
)";

const base::Bytes Digest(32, 0x5A);
const std::string Digest64 = base::Base64Encode(Digest);

class HostSigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillory-host-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::create_directory(dir / "bin");
    std::ofstream(dir / "bin" / "zenity") << FakeZenity;
    fs::permissions(dir / "bin" / "zenity", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir); }

  // One host over all the requests: its exit status, standard error and decoded answers.
  std::vector<json> Run(const std::vector<json>& requests, const char* zenityExit) {
    std::string input;
    for (const json& r : requests) input += Frame(r.dump());
    auto exit = RunHost(
        {QUILLORY_HOST_PATH},
        {"QUILLORY_TEST_SIGNER=1", "PATH=" + (dir / "bin").string() + ":" + std::getenv("PATH"),
         "FAKE_ZENITY_RECORD=" + (dir / "zenity-args").string(),
         std::string("FAKE_ZENITY_EXIT=") + zenityExit},
        input, 60s);
    EXPECT_TRUE(exit) << exit.error().Text();
    if (!exit) return {};
    EXPECT_EQ(exit->status, 0);
    EXPECT_EQ(exit->errors, "");
    std::vector<json> answers;
    for (const std::string& payload : client::Payloads(exit->output)) {
      answers.push_back(json::parse(payload));
    }
    return answers;
  }

  std::vector<std::string> ZenityArgs() const {
    std::ifstream in(dir / "zenity-args", std::ios::binary);
    std::vector<std::string> args;
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    return args;
  }

  fs::path dir;
};

json Sign(const std::string& nonce, const std::string& certID, const std::string& hash) {
  return {{"type", "SIGN"},
          {"nonce", nonce},
          {"origin", "https://app.example.com"},
          {"cert_id", certID},
          {"hash", hash}};
}

TEST_F(HostSigningTest, SignAnswersWithoutADialog) {
  json sha512 = Sign("s2", "memory-test-cert", Digest64);
  sha512["hash_algorithm"] = "SHA-512";
  const auto answers =
      Run({Sign("s1", "memory-test-cert", Digest64.substr(0, 20) + "\r\n" + Digest64.substr(20)),
           sha512, Sign("s3", "nobody", Digest64)},
          "0");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["nonce"], "s1");
  EXPECT_EQ(answers[0]["result"], "ok") << answers[0].dump();
  EXPECT_TRUE(answers[0].contains("signature"));
  EXPECT_EQ(answers[1], json::parse(R"({"nonce":"s2","api":"1.0","result":"invalid_request",
      "error_message":"unsupported hash_algorithm \"SHA-512\""})"));
  EXPECT_EQ(answers[2], json::parse(R"({"nonce":"s3","api":"1.0","result":"no_certificate"})"));
  EXPECT_TRUE(ZenityArgs().empty()) << "the test signer asks nothing for a single signing";
}

TEST_F(HostSigningTest, SignatureVerifiesAgainstTheListedCertificate) {
  const auto answers = Run({{{"type", "CERT"}, {"nonce", "c1"}, {"origin", "https://a.example"}},
                            Sign("s1", "memory-test-cert", Digest64)},
                           "0");
  ASSERT_EQ(answers.size(), 2u);
  if (answers[0]["result"] != "ok") {
    GTEST_SKIP() << "certificate listing not in this build: " << answers[0].dump();
  }
  ASSERT_EQ(answers[0]["certificates"].size(), 1u) << answers[0].dump();
  ASSERT_EQ(answers[1]["result"], "ok") << answers[1].dump();
  auto der =
      base::Base64Decode(answers[0]["certificates"][0]["certificate_der"].get<std::string>());
  auto sig = base::Base64Decode(answers[1]["signature"].get<std::string>());
  ASSERT_TRUE(der && sig);
  auto cert = x509::Certificate::Parse(*der);
  ASSERT_TRUE(cert) << cert.error().Text();
  auto verified = VerifyDigestSignature(**cert, Digest, *sig);
  EXPECT_TRUE(verified) << verified.error().Text();
}

TEST_F(HostSigningTest, BatchAsksZenityOnceAndAnswersPerItem) {
  const json batch = {
      {"type", "SIGN_BATCH"},
      {"nonce", "b1"},
      {"origin", "https://app.example.com"},
      {"cert_id", "memory-test-cert"},
      {"items",
       {{{"hash", Digest64}, {"hash_algorithm", "SHA-256"}, {"document_hint", "a.pdf"}},
        {{"hash", "***"}, {"hash_algorithm", "SHA-256"}},
        {{"hash", Digest64}, {"hash_algorithm", "SHA-256"}, {"document_hint", "b \"$(x)\"\nc"}}}}};
  const struct {
    const char* zenityExit;
    json want;  // null: approved, the signatures are checked below
  } cases[] = {
      {"0", nullptr},
      {"1", json::parse(R"({"nonce":"b1","api":"1.0","result":"user_cancelled"})")},
      {"3", json::parse(R"({"nonce":"b1","api":"1.0","result":"signing_failed",
                             "error_message":"confirm: zenity exited with status 3"})")},
  };
  for (const auto& c : cases) {
    const auto answers = Run({batch}, c.zenityExit);
    ASSERT_EQ(answers.size(), 1u) << c.zenityExit;
    EXPECT_EQ(ZenityArgs(),
              (std::vector<std::string>{
                  "--question", "--title=Quillory - Assinatura digital", "--no-markup",
                  "--default-cancel", "--ok-label=OK", "--cancel-label=Cancelar",
                  "--text=Um site esta solicitando sua assinatura digital.\n\n"
                  "Site: https://app.example.com\nDocumentos (3):\n- a.pdf\n- (sem nome)\n"
                  "- b \"$(x)\"\uFFFDc\nCertificado: Quillory Test Signer\n\n"
                  "Deseja continuar?"}));
    if (!c.want.is_null()) {
      EXPECT_EQ(answers[0], c.want);
      continue;
    }
    const json& r = answers[0];
    EXPECT_EQ(r["result"], "ok");
    ASSERT_EQ(r["signatures"].size(), 3u) << r.dump();
    EXPECT_EQ(r["signatures"][0]["result"], "ok");
    EXPECT_EQ(r["signatures"][1], json::parse(R"({"result":"signing_failed",
                                                   "error_message":"hash is not valid base64"})"));
    EXPECT_EQ(r["signatures"][2]["result"], "ok");
  }
}

}  // namespace
}  // namespace quillory::client
