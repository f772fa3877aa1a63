/*
 * Checks the text helpers against fixed inputs, mostly from tables of cases. The cases lean on the
 * edges: years that are not four digits long, empty texts, zero width and bytes above 127.
 */
#include "text/helpers.h"

#include <gtest/gtest.h>

namespace cvfb::text {
namespace {

TEST(DateTextTest, MonthAndDayInTwoDigitsYearWhole) {
  struct Case {
    int year, month, day;
    const char *text;
  };
  // The years 10000 and 987 show that the year is neither cut nor padded to four digits.
  for (const Case &c : {Case{1999, 12, 31, "12/31/1999"}, Case{2001, 10, 9, "10/09/2001"},
                        Case{1992, 3, 7, "03/07/1992"}, Case{2000, 1, 1, "01/01/2000"},
                        Case{10000, 2, 29, "02/29/10000"}, Case{987, 5, 5, "05/05/987"}}) {
    EXPECT_EQ(DateText(c.year, c.month, c.day), c.text);
  }
}

TEST(IsCharInTextTest, ComparesExactly) {
  EXPECT_TRUE(IsCharInText('a', "xyzabc"));
  EXPECT_FALSE(IsCharInText('A', "xyzabc"));
  EXPECT_FALSE(IsCharInText('a', ""));
  EXPECT_TRUE(IsCharInText('\xB3', "\x01\xB3"));
}

TEST(ProperCaseTest, RaisesTheFirstLetterOfEachBlankSeparatedWord) {
  struct Case {
    const char *in, *out;
  };
  // In "2nd" the digit is no letter, so the n is raised. The literal with \x81 is split because
  // the hex escape would otherwise swallow the b and e.
  for (const Case &c :
       {Case{"mary o'neil", "Mary O'neil"}, Case{"2nd", "2Nd"}, Case{"JOHN SMITH", "John Smith"},
        Case{"", ""}, Case{"  two  blanks ", "  Two  Blanks "}, Case{"anne-marie", "Anne-marie"},
        Case{"x", "X"},
        Case{"\x81" "ber ALLES", "\x81"
                              "Ber Alles"}}) {
    EXPECT_EQ(ProperCase(c.in), c.out) << c.in;
  }
}

TEST(PadRightTest, CutsOrPadsToTheWidth) {
  EXPECT_EQ(PadRight("abc", 5), "abc  ");
  EXPECT_EQ(PadRight("abcdef", 4), "abcd");
  EXPECT_EQ(PadRight("", 2), "  ");
  EXPECT_EQ(PadRight("abc", 0), "");
}

} // namespace
} // namespace cvfb::text
