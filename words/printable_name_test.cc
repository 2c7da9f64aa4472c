#include "words/printable_name.h"

#include <gtest/gtest.h>

namespace zip64mend {
namespace {

// The edges of the escaped ranges, each beside a character that shows as
// it is, and sequences that only look like an escaped character: overlong
// forms are no UTF-8, and print as the bytes they are.
TEST(PrintableNameTest, EscapesEachRangeToItsLastCharacterAndNoFurther) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"\x1f\x20\x7e\x7f", "\\x1f ~\\x7f"},
      {"\xC2\x80 \xC2\x9F \xC2\xA0", "\\xc2\\x80 \\xc2\\x9f \xC2\xA0"},                // C1
      {"\xE2\x81\xA5 \xE2\x81\xA6 \xE2\x81\xAF \xE2\x81\xB0",                          // U+2065..2070
       "\xE2\x81\xA5 \\u2066 \\u206f \xE2\x81\xB0"},
      {"\xF3\xA0\x80\x9F \xF3\xA0\x80\xA0 \xF3\xA0\x81\xBF \xF3\xA0\x82\x80",          // tags
       "\xF3\xA0\x80\x9F \\U000e0020 \\U000e007f \xF3\xA0\x82\x80"},
      {"a\xC0\x80" "b", "a\xC0\x80" "b"},          // an overlong U+0000
      {"a\xC0\x8A" "b", "a\xC0\x8A" "b"},          // an overlong line feed
      {"a\xC1\x85" "b", "a\xC1\x85" "b"},          // an overlong 'E'
      {"a\xC1\xBF" "b", "a\xC1\xBF" "b"},          // an overlong U+007F
      {"a\xF0\x82\x80\xA8" "b", "a\xF0\x82\x80\xA8" "b"},  // an overlong U+2028
  };
  for (const auto& c : cases) EXPECT_EQ(PrintableName(c.name), c.shown) << c.shown;
}

}  // namespace
}  // namespace zip64mend
