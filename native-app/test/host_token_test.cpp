// The Linux host on a real PKCS#11 module: SoftHSM2 through p11-kit's proxy, a token made by
// softhsm-token.sh in a folder of the test's own (SOFTHSM2_CONF), and a fake zenity that answers
// both the confirmation dialog and the PIN prompt, in the order the test gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/base64.h"
#include "host_process.h"
#include "verify.h"
#include "x509/certificate.h"

namespace quillory::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Logs each call's kind and text, then answers with the next line of the answers file: "ok",
// "cancel", or "pin:PIN" (printed on standard output, as zenity's entry does).
constexpr char FakeZenity[] = R"(#!/bin/sh
kind=question text=
for a in "$@"; do
  case "$a" in --entry) kind=pin ;; --text=*) text=${a#--text=} ;; esac
done
printf '%s|%s\0' "$kind" "$text" >>"$FAKE_ZENITY_LOG"
answer=$(head -n 1 "$FAKE_ZENITY_ANSWERS")
sed -i 1d "$FAKE_ZENITY_ANSWERS"
case "$answer" in
  ok) exit 0 ;;
  cancel) exit 1 ;;
  pin:*) printf '%s\n' "${answer#pin:}"; exit 0 ;;
esac
exit 9
)";

const base::Bytes Digest(32, 0x5A);
const std::string Digest64 = base::Base64Encode(Digest);

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One token for the whole suite: making it costs seconds.
fs::path tokenDir;

class HostTokenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/quillory-token-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tokenDir = tmpl;
    const std::string make = std::string("bash '") + QUILLORY_TEST_DIR + "/softhsm-token.sh' '" +
                             tokenDir.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
  }
  static void TearDownTestSuite() { fs::remove_all(tokenDir); }

  void SetUp() override {
    char tmpl[] = "/tmp/quillory-zenity-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::create_directory(dir / "bin");
    std::ofstream(dir / "bin" / "zenity") << FakeZenity;
    fs::permissions(dir / "bin" / "zenity", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<std::string> Env(const fs::path& token) const {
    return {"SOFTHSM2_CONF=" + (token / "softhsm2.conf").string(),
            "PATH=" + (dir / "bin").string() + ":" + std::getenv("PATH"),
            "FAKE_ZENITY_LOG=" + (dir / "log").string(),
            "FAKE_ZENITY_ANSWERS=" + (dir / "answers").string()};
  }

  // One host over all the requests, the fake zenity answering `answers` in turn.
  std::vector<json> Run(const std::vector<json>& requests,
                        const std::vector<std::string>& answers) {
    std::ofstream a(dir / "answers");
    for (const std::string& line : answers) a << line << "\n";
    a.close();
    std::string input;
    for (const json& r : requests) input += Frame(r.dump());
    auto exit = RunHost({QUILLORY_HOST_PATH}, Env(tokenDir), input, 120s);
    EXPECT_TRUE(exit) << exit.error().Text();
    if (!exit) return {};
    EXPECT_EQ(exit->status, 0);
    EXPECT_EQ(exit->errors, "");
    std::vector<json> out;
    for (const std::string& payload : client::Payloads(exit->output)) {
      out.push_back(json::parse(payload));
    }
    return out;
  }

  // The calls zenity got, each "question|text" or "pin|text", in order.
  std::vector<std::string> Calls() const {
    std::ifstream in(dir / "log", std::ios::binary);
    std::vector<std::string> calls;
    for (std::string c; std::getline(in, c, '\0');) calls.push_back(c);
    return calls;
  }

  fs::path dir;
};

x509::CertificatePtr tokenCertificate(const char* id) {
  const std::string der = readFile(tokenDir / (std::string(id) + ".der"));
  auto cert = x509::Certificate::Parse(base::AsBytes(der));
  EXPECT_TRUE(cert) << id;
  return cert ? *cert : nullptr;
}

std::string certID(const char* id) {
  return base::HexLower(x509::SHA256(tokenCertificate(id)->DER()));
}

json certRequest() { return {{"type", "CERT"}, {"nonce", "c1"}, {"origin", "https://a.example"}}; }

json signRequest(const std::string& id) {
  return {{"type", "SIGN"}, {"nonce", "s1"},    {"origin", "https://app.example.com"},
          {"cert_id", id},  {"hash", Digest64}, {"document_hint", "contrato.pdf"}};
}

void expectVerifies(const char* id, const json& answer) {
  ASSERT_EQ(answer["result"], "ok") << answer.dump();
  auto sig = base::Base64Decode(answer["signature"].get<std::string>());
  ASSERT_TRUE(sig);
  auto verified = VerifyDigestSignature(*tokenCertificate(id), Digest, *sig);
  EXPECT_TRUE(verified) << id << ": " << verified.error().Text();
}

TEST_F(HostTokenTest, ListsTheSigningCertificatesWithoutAskingForThePIN) {
  const auto answers = Run({certRequest()}, {});
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0]["result"], "ok") << answers[0].dump();
  std::vector<std::string> ids;
  for (const json& c : answers[0]["certificates"]) {
    ids.push_back(c["id"]);
    EXPECT_EQ(c["kind"], "A1") << "SoftHSM emulates its token in software";
    EXPECT_EQ(c["key_provider"], "Quillory Teste (SoftHSM project)");
  }
  // The authority (03) and the certificate for encipherment only (04) are left out.
  std::ranges::sort(ids);
  std::vector<std::string> want = {certID("01"), certID("02")};
  std::ranges::sort(want);
  EXPECT_EQ(ids, want);
  EXPECT_TRUE(Calls().empty()) << "a listing shows no dialog and asks no PIN";
}

TEST_F(HostTokenTest, SignsWithRSAAndECKeysAfterTheDialogAndThePIN) {
  for (const char* id : {"01", "02"}) {
    fs::remove(dir / "log");
    const auto answers = Run({signRequest(certID(id))}, {"ok", "pin:1234"});
    ASSERT_EQ(answers.size(), 1u);
    expectVerifies(id, answers[0]);
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].starts_with("question|")) << "the dialog comes before the PIN";
    EXPECT_TRUE(calls[1].starts_with("pin|")) << calls[1];
    EXPECT_NE(calls[1].find("Token: Quillory Teste"), std::string::npos) << calls[1];
    EXPECT_NE(calls[1].find("Certificado: Ana Assinante"), std::string::npos) << calls[1];
    EXPECT_EQ(calls[1].find("1234"), std::string::npos);
  }
}

TEST_F(HostTokenTest, PINAnswers) {
  const std::string id = certID("02");
  const struct {
    const char* name;
    std::vector<std::string> answers;
    json want;  // the answer without its signature; null: signed
    std::size_t pinPrompts;
  } cases[] = {
      {"wrong then right", {"ok", "pin:0000", "pin:1234"}, nullptr, 2},
      {"three wrong",
       {"ok", "pin:0000", "pin:1111", "pin:2222"},
       {{"nonce", "s1"},
        {"api", "1.0"},
        {"result", "signing_failed"},
        {"error_message", "signer: PIN incorreto 3 vezes; nada foi assinado"}},
       3},
      {"cancelled",
       {"ok", "cancel"},
       {{"nonce", "s1"}, {"api", "1.0"}, {"result", "user_cancelled"}},
       1},
      {"dialog declined",
       {"cancel"},
       {{"nonce", "s1"}, {"api", "1.0"}, {"result", "user_cancelled"}},
       0},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "log");
    const auto answers = Run({signRequest(id)}, c.answers);
    ASSERT_EQ(answers.size(), 1u) << c.name;
    if (c.want.is_null()) {
      expectVerifies("02", answers[0]);
    } else {
      EXPECT_EQ(answers[0], c.want) << c.name;
    }
    const auto calls = Calls();
    const auto prompts = std::ranges::count_if(
        calls, [](const std::string& call) { return call.starts_with("pin|"); });
    EXPECT_EQ(static_cast<std::size_t>(prompts), c.pinPrompts) << c.name;
    if (prompts > 1) {
      EXPECT_NE(calls[2].find("PIN incorreto. Tente de novo."), std::string::npos) << calls[2];
    }
  }
}

TEST_F(HostTokenTest, BatchAsksThePINOnceForAllItems) {
  json items = json::array();
  for (int i = 0; i < 3; ++i) items.push_back({{"hash", Digest64}, {"hash_algorithm", "SHA-256"}});
  const json batch = {{"type", "SIGN_BATCH"},
                      {"nonce", "b1"},
                      {"origin", "https://app.example.com"},
                      {"cert_id", certID("01")},
                      {"items", items}};
  const auto answers = Run({batch, batch}, {"ok", "pin:1234", "ok", "cancel"});
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_EQ(answers[0]["result"], "ok") << answers[0].dump();
  ASSERT_EQ(answers[0]["signatures"].size(), 3u);
  for (const json& item : answers[0]["signatures"]) expectVerifies("01", item);
  // The second batch asks again (a new request), and a cancelled PIN fails every item unasked.
  ASSERT_EQ(answers[1]["signatures"].size(), 3u);
  for (const json& item : answers[1]["signatures"]) {
    EXPECT_EQ(item["error_message"], "signer: user cancelled the operation") << item.dump();
  }
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_TRUE(calls[0].starts_with("question|") && calls[1].starts_with("pin|") &&
              calls[2].starts_with("question|") && calls[3].starts_with("pin|"));
}

TEST_F(HostTokenTest, ATokenDeletedAfterTheListingLeavesNoCertificate) {
  // A token of its own, deleted while the host runs.
  const fs::path own = dir / "token";
  fs::create_directories(own);
  fs::copy(tokenDir / "tokens", own / "tokens", fs::copy_options::recursive);
  std::ofstream(own / "softhsm2.conf") << "directories.tokendir = " << (own / "tokens").string()
                                       << "\nobjectstore.backend = file\nlog.level = ERROR\n";
  std::ofstream(dir / "answers") << "ok\npin:1234\n";
  auto host = HostProcess::Start({QUILLORY_HOST_PATH}, Env(own));
  ASSERT_TRUE(host) << host.error().Text();
  ASSERT_TRUE(host->Send(certRequest().dump()));
  auto listed = host->Receive(60s);
  ASSERT_TRUE(listed) << listed.error().Text();
  EXPECT_EQ(json::parse(*listed)["certificates"].size(), 2u) << *listed;

  const std::string del = "SOFTHSM2_CONF='" + (own / "softhsm2.conf").string() +
                          "' softhsm2-util --delete-token --token 'Quillory Teste' >/dev/null";
  ASSERT_EQ(std::system(del.c_str()), 0);
  ASSERT_TRUE(host->Send(signRequest(certID("02")).dump()));
  auto answered = host->Receive(60s);
  ASSERT_TRUE(answered) << answered.error().Text();
  const json answer = json::parse(*answered);
  EXPECT_EQ(answer["result"], "no_certificate") << answer.dump();
  auto exit = host->Finish(30s);
  ASSERT_TRUE(exit) << exit.error().Text();
  EXPECT_EQ(exit->status, 0) << exit->errors;
}

}  // namespace
}  // namespace quillory::client
