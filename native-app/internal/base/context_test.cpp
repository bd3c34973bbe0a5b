#include "base/context.h"

#include <gtest/gtest.h>

#include <string>

namespace quillory::base {
namespace {

const int KeyA = 0;
const int KeyB = 0;

TEST(Context, ValuesAreLayeredAndParentsUnchanged) {
  const Context root = Context::Background();
  const Context a = root.WithValue(&KeyA, std::string("first"));
  const Context a2 = a.WithValue(&KeyA, std::string("second"));
  const Context b = a.WithValue(&KeyB, 7);

  EXPECT_EQ(root.Value(&KeyA), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*a.Value(&KeyA)), "first");
  EXPECT_EQ(std::any_cast<std::string>(*a2.Value(&KeyA)), "second");
  EXPECT_EQ(std::any_cast<std::string>(*b.Value(&KeyA)), "first");
  EXPECT_EQ(std::any_cast<int>(*b.Value(&KeyB)), 7);
  EXPECT_EQ(a.Value(&KeyB), nullptr);
}

TEST(Context, CancellationReachesDescendantsOnly) {
  const Context root = Context::Background();
  const Context parent = root.WithCancel();
  const Context child = parent.WithValue(&KeyA, 1);
  EXPECT_FALSE(child.Cancelled());
  child.Cancel();  // cancels the nearest cancellable ancestor
  EXPECT_TRUE(parent.Cancelled());
  EXPECT_TRUE(child.Cancelled());
  EXPECT_FALSE(root.Cancelled());
  root.Cancel();  // the background is never cancelled
  EXPECT_FALSE(Context::Background().Cancelled());
}

TEST(Context, DeadlineIsTheEarliestAndCountsAsCancellation) {
  using std::chrono::hours;
  const auto now = std::chrono::steady_clock::now();
  const Context root = Context::Background();
  EXPECT_FALSE(root.Deadline());
  const Context later = root.WithDeadline(now + hours(1));
  const Context sooner = later.WithValue(&KeyA, 1).WithDeadline(now + hours(-1));
  const Context relaxed = sooner.WithDeadline(now + hours(2));  // cannot extend the parent's
  EXPECT_EQ(later.Deadline(), now + hours(1));
  EXPECT_EQ(relaxed.Deadline(), now + hours(-1));
  EXPECT_FALSE(later.Cancelled());
  EXPECT_TRUE(sooner.Cancelled());
  EXPECT_TRUE(relaxed.Cancelled());
  EXPECT_FALSE(root.Cancelled());
}

}  // namespace
}  // namespace quillory::base
