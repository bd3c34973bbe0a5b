#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace quillory::base {
namespace {

std::string Written(std::string_view s) {
  std::string out;
  AppendJSONString(out, s);
  return out;
}

TEST(JSONWriter, Escapes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"abc", R"("abc")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"ação", "\"ação\""},
      {"bad\xff\xfe", R"("bad\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Written(c.in), c.out) << c.in;
}

TEST(JSONWriter, OutputParsesBackToTheRepairedText) {
  const std::string inputs[] = {"", "x<y>&z", "\xe2\x80\xa8 \"q\" \\",
                                "\xc3\x28 mixed \xf0\x9f\x98\x80", std::string("nul\0inside", 10)};
  for (const std::string& in : inputs) {
    const std::string out = Written(in);
    EXPECT_EQ(out.find_first_of("<>&"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), RepairUTF8(in));
  }
}

}  // namespace
}  // namespace quillory::base
