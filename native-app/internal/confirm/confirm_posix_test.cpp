#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "confirm/confirm.h"
#include "confirm/pin.h"
#include "confirm/platform.h"

namespace quillory::confirm {
namespace {

namespace fs = std::filesystem;

// A fake zenity first on PATH: it records its arguments (NUL-separated) and where its standard
// streams lead, prints FAKE_ZENITY_PRINT, then ends as FAKE_ZENITY_EXIT says ("signal" kills it;
// "wait" writes its process ID and stays open, as a dialog nobody answers).
constexpr char FakeZenity[] = R"(#!/bin/sh
printf '%s\0' "$@" > "$FAKE_ZENITY_RECORD.args"
fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)
printf '%s\n' "$fds" > "$FAKE_ZENITY_RECORD.fds"
printf '%s' "$FAKE_ZENITY_PRINT"
[ "$FAKE_ZENITY_EXIT" = signal ] && kill -TERM $$
if [ "$FAKE_ZENITY_EXIT" = wait ]; then
  echo $$ > "$FAKE_ZENITY_RECORD.tmp" && mv "$FAKE_ZENITY_RECORD.tmp" "$FAKE_ZENITY_RECORD.pid"
  exec sleep 300
fi
exit "$FAKE_ZENITY_EXIT"
)";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ZenityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillory-zenity-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::create_directory(dir / "bin");
    std::ofstream(dir / "bin" / "zenity") << FakeZenity;
    fs::permissions(dir / "bin" / "zenity", fs::perms::owner_all);
    record = dir / "record";
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ((dir / "bin").string() + ":" + oldPath).c_str(), 1);
    setenv("FAKE_ZENITY_RECORD", record.c_str(), 1);
    setenv("FAKE_ZENITY_PRINT", "", 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(dir);
  }
  base::Result<bool> Ask(const Request& req, const char* exitAs) {
    setenv("FAKE_ZENITY_EXIT", exitAs, 1);
    return Confirm(base::Context::Background(), req);
  }
  bool Ran() const { return fs::exists(record.string() + ".args"); }

  fs::path dir, record;
  std::string oldPath;
};

TEST_F(ZenityTest, ExitStatusIsTheAnswer) {
  const struct {
    const char* exitAs;
    bool approved;
    const char* error;
  } cases[] = {
      {"0", true, nullptr},
      {"1", false, nullptr},
      {"5", false, "confirm: zenity exited with status 5"},
      {"signal", false, "confirm: zenity ended by signal 15"},
  };
  for (const auto& c : cases) {
    auto r = Ask({.Origin = "https://a.example"}, c.exitAs);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.exitAs << ": " << r.error().Text();
      EXPECT_EQ(*r, c.approved) << c.exitAs;
    } else {
      ASSERT_FALSE(r) << c.exitAs;
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

TEST_F(ZenityTest, TextReachesZenityAsOneArgumentOnItsLines) {
  const Request req{.DocumentHint = "a \"b\" 'c'\n$(touch pwned); `id` | ls > x & <b>y</b> \\n" +
                                    std::string(1, '\0') + "z",
                    .CertificateLabel = "Fulano; rm -rf /\u202E",
                    .Origin = "https://app.example.com"};
  auto r = Ask(req, "0");
  ASSERT_TRUE(r) << r.error().Text();

  std::string want;
  for (const std::string& a :
       {std::string("--question"), std::string("--title=Quillory - Assinatura digital"),
        std::string("--no-markup"), std::string("--default-cancel"), std::string("--ok-label=OK"),
        std::string("--cancel-label=Cancelar"),
        std::string("--text=Um site esta solicitando sua assinatura digital.\n\n"
                    "Site: https://app.example.com\n"
                    "Documento: a \"b\" 'c'\uFFFD$(touch pwned); `id` | ls > x & <b>y</b> "
                    "\\n\uFFFDz\n"
                    "Certificado: Fulano; rm -rf /\uFFFD\n"
                    "\nDeseja continuar?")}) {
    want += a;
    want += '\0';
  }
  EXPECT_EQ(ReadFile(record.string() + ".args"), want);
  // The host's standard streams carry the browser protocol; the dialog gets none of them.
  EXPECT_EQ(ReadFile(record.string() + ".fds"), "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(ZenityTest, NothingRunsForACancelledContext) {
  const base::Context ctx = base::Context::Background().WithCancel();
  ctx.Cancel();
  auto cancelled = Confirm(ctx, {});
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().SameAs(base::ErrCanceled()));
  EXPECT_FALSE(Ran());
}

// A process that no longer runs: gone, or a zombie its new parent has not reaped yet.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && line.compare(close + 2, 1, "Z") == 0;
}

// The browser ends a host with SIGTERM or SIGKILL when its page goes away: an open dialog must
// end with it, not stay on the desktop.
TEST_F(ZenityTest, DialogEndsWithTheProcessThatAskedIt) {
  for (const int signal : {SIGTERM, SIGKILL}) {
    fs::remove(record.string() + ".pid");
    setenv("FAKE_ZENITY_EXIT", "wait", 1);
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
      (void)Confirm(base::Context::Background(), {.Origin = "https://a.example"});
      _exit(0);
    }
    pid_t dialog = 0;
    for (int i = 0; i < 500 && dialog == 0; i++) {
      std::ifstream(record.string() + ".pid") >> dialog;
      if (dialog == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(dialog, 0) << "the fake dialog never started";
    ASSERT_FALSE(Ended(dialog));
    kill(host, signal);
    ASSERT_EQ(waitpid(host, nullptr, 0), host);
    bool ended = false;
    for (int i = 0; i < 500 && !ended; i++) {
      ended = Ended(dialog);
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "the dialog outlived its host (signal " << signal << ")";
    if (!ended) kill(dialog, SIGKILL);
  }
}

TEST_F(ZenityTest, MissingProgramIsAnError) {
  setenv("PATH", (dir / "empty").c_str(), 1);
  auto r = Ask({}, "0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "confirm: run zenity: No such file or directory");
}

TEST_F(ZenityTest, PINComesThroughAPipe) {
  const std::string tooLong(base::Secret::Capacity + 1, '7');
  const struct {
    const char* print;
    const char* exitAs;
    const char* pin;    // nullptr: cancelled (or an error)
    const char* error;  // nullptr: no error
  } cases[] = {
      {"1234\n", "0", "1234", nullptr},
      {"12 34", "0", "12 34", nullptr},
      {"", "1", nullptr, nullptr},
      {tooLong.c_str(), "0", nullptr, "confirm: zenity answered more than 256 bytes"},
      {"1234\n", "5", nullptr, "confirm: zenity exited with status 5"},
  };
  for (const auto& c : cases) {
    setenv("FAKE_ZENITY_PRINT", c.print, 1);
    setenv("FAKE_ZENITY_EXIT", c.exitAs, 1);
    auto r = AskPIN(base::Context::Background(), {.Token = "T", .Certificate = "C"});
    if (c.error != nullptr) {
      ASSERT_FALSE(r) << c.print;
      EXPECT_EQ(r.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << c.print << ": " << r.error().Text();
    ASSERT_EQ(r->has_value(), c.pin != nullptr) << c.print;
    if (c.pin)
      EXPECT_EQ(std::string(reinterpret_cast<const char*>((*r)->Data()), (*r)->Size()), c.pin);
  }
}

TEST_F(ZenityTest, PINPromptNamesTheTokenAndTheCertificate) {
  setenv("FAKE_ZENITY_EXIT", "1", 1);
  ASSERT_TRUE(AskPIN(base::Context::Background(), {.Token = "Cartao\nFalso: x",
                                                   .Certificate = "Ana",
                                                   .Warning = "PIN incorreto. Tente de novo."}));
  std::string want;
  for (const std::string& a :
       {std::string("--entry"), std::string("--hide-text"),
        std::string("--title=Quillory - Assinatura digital"), std::string("--no-markup"),
        std::string("--ok-label=OK"), std::string("--cancel-label=Cancelar"),
        std::string("--text=Digite o PIN do token para assinar.\n\n"
                    "Token: Cartao\uFFFDFalso: x\nCertificado: Ana\n"
                    "\nPIN incorreto. Tente de novo.")}) {
    want += a;
    want += '\0';
  }
  EXPECT_EQ(ReadFile(record.string() + ".args"), want);
  const std::string fds = ReadFile(record.string() + ".fds");
  EXPECT_TRUE(fds.starts_with("/dev/null\npipe:") && fds.ends_with("\n/dev/null\n")) << fds;
}

}  // namespace
}  // namespace quillory::confirm
