#include "signer/parent_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillory::signer {
namespace {

TEST(ParentWindowFromArgs, FirstPrefixedArgumentDecidesAndMustBeAPlainNumber) {
  const struct {
    std::vector<std::string> args;
    std::uintptr_t want;
  } cases[] = {
      {{}, 0},
      {{"chrome-extension://abc/"}, 0},
      {{"--parent-window=1312"}, 1312},
      {{"chrome-extension://abc/", "--parent-window=007"}, 7},
      // Firefox: the manifest's path and the add-on ID, never a window.
      {{R"(C:\Users\Ana\AppData\Local\Quillory\NativeMessagingHosts\Firefox\com.quillory.host.json)",
        "assinatura@quillory.example"},
       0},
      {{"--parent-window=18446744073709551615"}, UINTPTR_MAX},
      {{"--parent-window=18446744073709551616"}, 0},
      {{"--parent-window=0x1F"}, 0},
      {{"--parent-window="}, 0},
      {{"--parent-window=-5"}, 0},
      {{"--parent-window=+5"}, 0},
      {{"--parent-window= 5"}, 0},
      {{"--parent-window=5 "}, 0},
      {{"--parent-window=1_000"}, 0},
      {{"--parent-window=abc", "--parent-window=7"}, 0},
      {{"--Parent-Window=7"}, 0},
      {{"--parent-window", "7"}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parentWindowFromArgs(c.args), c.want) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace quillory::signer
