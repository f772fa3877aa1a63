/*
 * Checks CleanDescriptionText against a table of raw texts and the exact lines each must give. One
 * parameterized test runs every row and compares the whole vector, so a missing, extra or
 * untrimmed line fails it. Sauce builds the trailing record for the rows that need one.
 */
#include "archive/description_text.h"

#include <gtest/gtest.h>

namespace cvfb::archive {
namespace {

using Lines = std::vector<std::string>;

// The record is exactly 128 bytes, with the comment count at offset 104. Sauce(2) makes the
// cleaner look for a block of 5 + 2 * 64 = 133 bytes in front of it, which is "COMNT" and the 128
// filler bytes of that row.
std::string Sauce(uint8_t comments) {
  std::string record = "SAUCE00";
  record.resize(128, ' ');
  record[104] = static_cast<char>(comments);
  return record;
}

struct CleaningCase {
  const char *what;
  std::string raw;
  Lines lines;
};

class CleaningTest : public testing::TestWithParam<CleaningCase> {};

TEST_P(CleaningTest, GivesTheLinesABoardShows) {
  EXPECT_EQ(CleanDescriptionText(GetParam().raw), GetParam().lines) << GetParam().what;
}

// In the tab row, "ab" is filled to column 8, "c" to 16, and the second tab adds 8 more, so 15
// spaces precede "d". A raw text holding a NUL needs an explicit length, and a literal is split
// where a hex digit follows \x1B, which would otherwise absorb it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleaningTest,
    testing::Values(
        CleaningCase{"plain lines", "Line one\r\nLine two\r\n", {"Line one", "Line two"}},
        CleaningCase{"CR LF, CR and LF each end one line", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        CleaningCase{"blank lines inside stay", "a\n\n\nb", {"a", "", "", "b"}},
        CleaningCase{"leading and trailing blank lines go", "\r\n  \r\n a\r\n\t\r\n\r\n", {" a"}},
        CleaningCase{"trailing spaces are cut", "a   \nb \t ", {"a", "b"}},
        CleaningCase{
            "tabs run to the next multiple of 8", "ab\tc\t\td", {"ab      c               d"}},
        CleaningCase{"everything from 0x1A on is gone", "a\nb\x1A\nSAUCE junk\nmore", {"a", "b"}},
        CleaningCase{
            "ANSI colours are removed", "\x1B[1;33mGold\x1B[0m \x1B[44mBlue\x1B[m", {"Gold Blue"}},
        CleaningCase{"cursor forward becomes spaces", "a\x1B[5Cb\x1B[Cc\x1B[0Cd", {"a     b c d"}},
        CleaningCase{"a huge cursor forward is held",
                     "a\x1B[99999999Cb",
                     {"a" + std::string(kMaxCursorForward, ' ') + "b"}},
        CleaningCase{"other escapes and an unfinished one",
                     "a\x1B"
                     "7b\x1B[2Jc\x1B[12",
                     {"abc"}},
        CleaningCase{"an escape never eats a line end", "a\x1B\nb\x1B[\rc", {"a", "b", "c"}},
        CleaningCase{
            "control bytes are dropped", std::string("a\x01\x07\x00z", 5) + "\x7F", {"az\x7F"}},
        CleaningCase{"CP437 bytes are kept",
                     "\xB0\xB1\xB2 \xC9\xCD\xBB \x81",
                     {"\xB0\xB1\xB2 \xC9\xCD\xBB \x81"}},
        CleaningCase{"a SAUCE record without 0x1A goes", "Text\r\n" + Sauce(0), {"Text"}},
        CleaningCase{"a SAUCE record and its COMNT block go",
                     "Text\r\n" + std::string("COMNT") + std::string(128, 'c') + Sauce(2),
                     {"Text"}},
        CleaningCase{"a COMNT block the record does not count stays",
                     "Text\r\nCOMNT" + Sauce(0),
                     {"Text", "COMNT"}},
        CleaningCase{"only blanks and escapes", "\r\n\x1B[0m  \r\n", {}},
        CleaningCase{"empty", "", {}}),
    [](const testing::TestParamInfo<CleaningCase> &info) {
      // Test names allow no spaces or punctuation, so the index names the case and `what` appears
      // only in the failure message.
      return "Case" + std::to_string(info.index);
    });

} // namespace
} // namespace cvfb::archive
