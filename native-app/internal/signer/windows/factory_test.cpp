#include "signer/factory.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "signer/parent_window.h"

namespace quillory::signer {
namespace {

// Run once without arguments and once with a parent window and a quoted argument.
TEST(CommandLine, ArgumentsAsTheRuntimeSplitsThem) {
  std::vector<std::string> want = ::testing::internal::GetArgvs();
  want.erase(want.begin());
  EXPECT_EQ(commandLineArgs(), want);
  const bool given = std::ranges::find(want, "--parent-window=4242") != want.end();
  EXPECT_EQ(parentWindowFromArgs(commandLineArgs()), given ? 4242u : 0u);
}

TEST(NewPlatformSigner, NeverFails) {
  auto signer = NewPlatformSigner();
  ASSERT_TRUE(signer) << signer.error().Text();
  EXPECT_NE(*signer, nullptr);
}

}  // namespace
}  // namespace quillory::signer
