#include "base/quote.h"

#include <gtest/gtest.h>

namespace quillory::base {
namespace {

TEST(Quote, EscapesLikeGo) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"PING", R"("PING")"},
      {"", R"("")"},
      {"say \"hi\" \\", R"("say \"hi\" \\")"},
      {"a\nb\tc\r\a\b\f\v", R"("a\nb\tc\r\a\b\f\v")"},
      {std::string("\x00\x01\x7f", 3), R"("\x00\x01\x7f")"},
      {"sha-256", R"("sha-256")"},
      {"ação ☃ 😀", "\"ação ☃ 😀\""},             // printable non-ASCII stays as it is
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space
      {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
      {"\xef\xbb\xbf", R"("\ufeff")"},          // byte order mark
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xff\xfe", R"("\xff\xfe")"},            // invalid bytes one by one
      {"\xe2\x82", R"("\xe2\x82")"},            // truncated sequence
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quillory::base
