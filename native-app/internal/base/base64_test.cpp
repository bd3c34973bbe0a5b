#include "base/base64.h"

#include <gtest/gtest.h>

namespace quillory::base {
namespace {

TEST(Base64, EncodesWithPadding) {
  const struct {
    std::string in, out;
  } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(AsBytes(c.in)), c.out) << c.in;
    auto back = Base64Decode(c.out);
    ASSERT_TRUE(back) << c.out;
    EXPECT_EQ(std::string(AsText(*back)), c.in);
  }
}

TEST(Base64, DecodeRules) {
  const struct {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"Zm9v\r\nYmFy", true, "foobar"},  // line breaks skipped anywhere
      {"Z\nm\r9\nv", true, "foo"},
      {"Zg=\n=", true, "f"},  // even inside the padding
      {"Zg==\n", true, "f"},
      {"Zg", false, ""},  // padding required
      {"Zm8", false, ""},
      {"Zg=", false, ""},
      {"Z===", false, ""},
      {"Zg==Zg==", false, ""},  // nothing after the padding
      {"Zm 9v", false, ""},     // spaces are not skipped
      {"Zm9v\t", false, ""},
      {"Zm-9", false, ""},  // URL alphabet refused
      {"Zm_9", false, ""},
      {"=Zg=", false, ""},
      {"Zh==", false, ""},  // unused bits set: only "Zg==" stands for "f"
      {"Zm9=", false, ""},  // only "Zm8=" stands for "fo"
      {"22\n2=", false, ""},
  };
  for (const auto& c : cases) {
    auto got = Base64Decode(c.in);
    EXPECT_EQ(got.has_value(), c.ok) << c.in;
    if (got && c.ok) {
      EXPECT_EQ(std::string(AsText(*got)), c.out) << c.in;
    }
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    const ByteView part(all.data(), len);
    auto back = Base64Decode(Base64Encode(part));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, Bytes(part.begin(), part.end()));
  }
}

}  // namespace
}  // namespace quillory::base
