/*
 * Checks UTF-8 repair and both UTF-16 conversions against fixed inputs, malformed ones included.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace quillory::base {
namespace {

TEST(UTF8, RepairReplacesEachInvalidByte) {
  // Literals are split after some hex escapes because such an escape takes in all hex digits that
  // follow: \xff directly before b would be read as one longer escape.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"ação", "ação"},
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"\xe2\x82"
       "A",
       "\uFFFD\uFFFD"
       "A"},                                             // truncated three-byte sequence
      {"\xc0\xaf", "\uFFFD\uFFFD"},                      // overlong
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RepairUTF8(c.in), c.out) << c.in;
    EXPECT_TRUE(IsValidUTF8(RepairUTF8(c.in)));
  }
}

TEST(UTF8, UTF16RoundTrip) {
  const std::string text = "Assinar \"contrato.pdf\" — ação 😀";
  const std::u16string wide = ToUTF16(text);
  // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D, and its lower ten,
  // 0x200, give 0xDE00.
  EXPECT_EQ(wide[wide.size() - 2], 0xD83D);  // surrogate pair
  EXPECT_EQ(wide[wide.size() - 1], 0xDE00);
  EXPECT_EQ(FromUTF16(wide), text);
  EXPECT_EQ(ToUTF16("a\xff"), u"a\uFFFD");
  EXPECT_EQ(FromUTF16(std::u16string(1, char16_t(0xD800))), "\uFFFD");
}

}  // namespace
}  // namespace quillory::base
