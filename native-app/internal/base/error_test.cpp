#include "base/error.h"

#include <gtest/gtest.h>

namespace quillory::base {
namespace {

TEST(Error, WrapKeepsIdentityThroughAnyNumberOfWraps) {
  const Error sentinel = Error::New("signer: certificate not found");
  Error err = sentinel;
  for (int i = 0; i < 5; ++i) err = Error::WithPrefix("layer: ", err);
  EXPECT_EQ(err.Text(), "layer: layer: layer: layer: layer: signer: certificate not found");
  EXPECT_TRUE(err.Is(sentinel));
  EXPECT_FALSE(err.SameAs(sentinel));
  // Same text, other identity.
  EXPECT_FALSE(err.Is(Error::New("signer: certificate not found")));
  EXPECT_FALSE(sentinel.Is(err));
}

TEST(Error, WrapWithOwnTextAndResult) {
  const Error cause = Error::New("unknown");
  const Error err = Error::Wrap(cause.Text() + ": \"PING\"", cause);
  EXPECT_EQ(err.Text(), "unknown: \"PING\"");
  ASSERT_NE(err.Cause(), nullptr);
  EXPECT_TRUE(err.Cause()->SameAs(cause));
  EXPECT_EQ(cause.Cause(), nullptr);

  Result<int> r = Fail(err);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), cause));
}

}  // namespace
}  // namespace quillory::base
