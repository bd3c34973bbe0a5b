#include "base/json_plain.h"

#include <gtest/gtest.h>

#include <string>

namespace quillory::base {
namespace {

// Every byte value at every place of a text long enough for two blocks of the wide scan: the plain
// run ends at that byte exactly when the byte needs an escape (or, for UTF-8, a closer look).
TEST(PlainJSONPrefix, EndsAtTheFirstByteThatIsNotPlain) {
  for (const bool htmlSafe : {false, true}) {
    for (int byte = 0; byte < 256; ++byte) {
      const unsigned char c = static_cast<unsigned char>(byte);
      const bool escaped = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' ||
                           (htmlSafe && (c == '<' || c == '>' || c == '&'));
      for (std::size_t at = 0; at < 40; ++at) {
        std::string text(40, 'a');
        text[at] = static_cast<char>(c);
        EXPECT_EQ(PlainJSONPrefix(text, htmlSafe), escaped ? at : text.size())
            << "byte " << byte << " at " << at << (htmlSafe ? " html" : "");
      }
    }
  }
  EXPECT_EQ(PlainJSONPrefix("", true), 0u);
}

}  // namespace
}  // namespace quillory::base
