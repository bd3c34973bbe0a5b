#include "messaging/json_reader.h"

#include <gtest/gtest.h>

#include "messaging/json_event_log.h"

namespace quillory::messaging {
namespace {

std::vector<std::string> FullParserEvents(std::string_view text) {
  JSONEventLog log;
  EXPECT_TRUE(nlohmann::json::sax_parse(text.begin(), text.end(), &log)) << text;
  return log.events;
}

TEST(ReadCommonJSON, SendsTheFullParsersEvents) {
  const std::string cases[] = {
      "null",
      " {}\t",
      "[]",
      R"({"type":"VERSION","nonce":"abc"})",
      R"({"a":[true,false,null,{"b":[[]]}],"a":"again"})",
      " \r\n{ \"x\" : [ \"y\" , { } ] } \n",
      R"("a\"b\\c\/d\be\ff\ng\rh\ti")",
      R"("\u003c\u00e7\u20AC\ud83d\ude00\u0000")",
      "\"a\xc3\xa7\xe2\x82\xac\xf0\x9f\x98\x80\x7f<>&\"",
      "{\"\xc5\xbfign\":\"plain text, long enough to pass eight bytes at a time\"}",
  };
  for (const std::string& text : cases) {
    JSONEventLog quick;
    ASSERT_TRUE(ReadCommonJSON(text, quick)) << text;
    EXPECT_EQ(quick.events, FullParserEvents(text)) << text;
  }
}

// Whatever the quick reader leaves to the full parser, valid JSON or not.
TEST(ReadCommonJSON, LeavesTheRestUndecided) {
  const std::string cases[] = {
      "",
      "  ",
      R"({"nonce":5})",
      "-1",
      "\xef\xbb\xbf{}",           // byte-order mark
      std::string("{}\0x", 4),    // the full parser stops at a NUL
      "\"a\xff\"",                // invalid UTF-8, repaired before the full parse
      "\"a\xed\xa0\x80\"",        // an encoded surrogate
      std::string("\"a\0\"", 4),  // control characters must be escaped
      "\"a\nb\"",
      R"("\x")",
      R"("\u12")",
      R"("\u12G4")",
      R"("\ud83d")",  // a high surrogate alone
      R"("\ud83d\u0041")",
      R"("\ude00")",  // a low surrogate alone
      R"("open)",
      R"({"a":"b",})",
      R"([1,])",
      R"({"a" "b"})",
      R"({a:"b"})",
      R"({"a":"b"} x)",
      R"({"a":"b"}{})",
      "tru",
      "nul",
      "[" + std::string(40, '[') + std::string(41, ']'),  // deeper than the quick reader goes
  };
  for (const std::string& text : cases) {
    JSONEventLog quick;
    EXPECT_FALSE(ReadCommonJSON(text, quick)) << text;
  }
}

TEST(ReadCommonJSON, StopsAtARefusedEvent) {
  const std::string text = R"({"a":["b",null,true],"c":{}})";
  const std::size_t total = FullParserEvents(text).size();
  for (std::size_t i = 0; i < total; ++i) {
    JSONEventLog quick;
    quick.refuseAt = i;
    EXPECT_FALSE(ReadCommonJSON(text, quick)) << i;
    EXPECT_EQ(quick.events.size(), i + 1);
  }
}

}  // namespace
}  // namespace quillory::messaging
