/*
 * Runs WrapWords over a table of texts and widths and compares the whole list of lines; a failure
 * prints the text.
 */
#include "screens/error_box.h"

#include <gtest/gtest.h>

namespace cvfb::screens {
namespace {

// In the last case "kl", left over from the cut word, shares its line with "x".
TEST(WrapWords, BreaksAtSpacesAndCutsOnlyAWordLongerThanALine) {
  struct Case {
    const char *text;
    std::size_t width;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 10, {}},
      {"short", 10, {"short"}},
      {"one two three four", 9, {"one two", "three", "four"}},
      {"a  double  space", 20, {"a double space"}},
      {"abcdefghijkl x", 5, {"abcde", "fghij", "kl x"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(WrapWords(c.text, c.width), c.lines) << c.text;
  }
}

} // namespace
} // namespace cvfb::screens
