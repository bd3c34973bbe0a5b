#include "base/io.h"

#include <gtest/gtest.h>

namespace quillory::base {
namespace {

TEST(ReadFull, DistinguishesCleanAndCutEnds) {
  BytesReader empty({});
  std::uint8_t buf[4];
  auto st = ReadFull(empty, buf);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().SameAs(ErrEOF()));

  BytesReader cut({1, 2});
  st = ReadFull(cut, buf);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().SameAs(ErrUnexpectedEOF()));

  BytesReader whole({1, 2, 3, 4, 5});
  ASSERT_TRUE(ReadFull(whole, buf));
  EXPECT_EQ(buf[3], 4);
  EXPECT_EQ(whole.Consumed(), 4u);
}

}  // namespace
}  // namespace quillory::base
