#include "base/unicode.h"

#include <gtest/gtest.h>

namespace quillory::base {
namespace {

TEST(Unicode, TrimSpaceRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\u00A0\u2003x\u3000\u0085", "x"},  // no-break, em and ideographic spaces, NEL
      {"\u1680\u2028x y\u2029\u202F\u205F", "x y"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
      {"\xFFx \xFF", "\xFFx \xFF"},        // invalid bytes are not space
      {" \xE2\x80", "\xE2\x80"},           // a cut sequence neither
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.out) << c.in;
}

TEST(Unicode, ToLowerMapsEveryScriptNotOnlyASCII) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"Microsoft Software KSP", "microsoft software ksp"},
      {"ÀÉÎÕÜ ÇÑ", "àéîõü çñ"},
      {"ĀĂĄ Ǆ", "āăą ǆ"},                  // alternating pairs; a titlecase digraph
      {"ΣΑΣ ДОМ ԱԲ", "σασ дом աբ"},        // Greek, Cyrillic, Armenian
      {"\u0130\u212A\u212B", "ik\u00E5"},  // dotted I and the Kelvin and Angstrom signs
      {"𐐀𞤀", "𐐨𞤢"},            // Deseret and Adlam, outside the BMP
      {"ß ǅ 1.0", "ß ǆ 1.0"},
      {"a\xFF\xC3", "a\xFF\xC3"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToLower(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quillory::base
