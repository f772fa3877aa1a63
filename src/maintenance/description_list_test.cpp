// Description lists as boards, CD-ROM collections and file managers write them.
#include "maintenance/description_list.h"

#include <gtest/gtest.h>

namespace cvfb::maintenance {
namespace {

using Lines = std::vector<std::string>;

// One list and what the parser must make of it. The row's name goes into each failure message,
// since all rows run through the same test body.
struct ListCase {
  const char *what;
  // Built from a literal, so a NUL byte would cut the list short there; the other control bytes
  // pass through.
  std::string bytes;
  // Handed to the parser as it is. The format it settles on is not compared here, so a kAuto row
  // shows the choice only through its entries.
  ListFormat format;
  // name, then its lines, per entry
  std::vector<std::pair<std::string, Lines>> entries;
  // Numbers count from 1 and include the comment and blank lines, in list order. An empty vector
  // demands that no line was reported.
  std::vector<std::size_t> problemLines;
};

class DescriptionListTest : public ::testing::TestWithParam<ListCase> {};

// No file name is passed, so for kAuto only a line starting with a quote can select DESCRIPT.ION.
TEST_P(DescriptionListTest, ReadsEachEntryWithItsLines) {
  const ListCase &c = GetParam();
  const DescriptionList list = ParseDescriptionList(c.bytes, c.format);
  // This has to stop the test: the loop indexes the parsed entries by the expected count and would
  // run past the end if fewer came back.
  ASSERT_EQ(list.entries.size(), c.entries.size()) << c.what;
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    EXPECT_EQ(list.entries[i].name, c.entries[i].first) << c.what;
    EXPECT_EQ(list.entries[i].lines, c.entries[i].second) << c.what << ": " << c.entries[i].first;
  }
  // Only the numbers are compared; the wording of a problem may change without breaking a row.
  std::vector<std::size_t> problems;
  for (const ListProblem &p : list.problems)
    problems.push_back(p.lineNumber);
  EXPECT_EQ(problems, c.problemLines) << c.what;
}

// The parentheses matter: braces would make a string of the two characters 70 and 'w' instead of
// 70 times 'w'.
const std::string kLongText(70, 'w');

// In the size and date row, 30500 is dropped because 01/01/1993 follows it, while the 3 of "3
// games" stays because "games" is no date. In the blank line row, the gap before "fourth" becomes
// an empty line, but the one before NEXT.ZIP is discarded, as no continuation follows. The literal
// with the 4DOS data is split after \xC2 because the 'e' of "extra" would otherwise be read as
// another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Variants, DescriptionListTest,
    ::testing::Values(
        ListCase{"plain lines, CR LF",
                 "A.ZIP   First file\r\nB.ARJ Second file\r\n",
                 ListFormat::kFilesBbs,
                 {{"A.ZIP", {"First file"}}, {"B.ARJ", {"Second file"}}},
                 {}},
        ListCase{"LF only, no newline at the end",
                 "A.ZIP First\nB.ZIP Second",
                 ListFormat::kFilesBbs,
                 {{"A.ZIP", {"First"}}, {"B.ZIP", {"Second"}}},
                 {}},
        ListCase{"indented continuation lines",
                 "GAME.ZIP  A game\r\n          with sound\r\n\t\tand a tab\r\nNEXT.ZIP Next\r\n",
                 ListFormat::kFilesBbs,
                 {{"GAME.ZIP", {"A game", "with sound", "and a tab"}}, {"NEXT.ZIP", {"Next"}}},
                 {}},
        ListCase{"continuation marked with | and +, indented or not",
                 "TOOL.ZIP Tool\r\n                | line two\r\n+line three\r\n |line four\r\n",
                 ListFormat::kFilesBbs,
                 {{"TOOL.ZIP", {"Tool", "line two", "line three", "line four"}}},
                 {}},
        ListCase{"tabs between the name and the description, and inside it",
                 "TAB.ZIP\tTabbed\tdescription\r\n",
                 ListFormat::kFilesBbs,
                 {{"TAB.ZIP", {"Tabbed description"}}},
                 {}},
        ListCase{"size and date columns, as export writes them",
                 "TCSRC.ZIP         30500 01/01/1993 C sources\r\n"
                 "                                   Compiles anywhere\r\n"
                 "DATED.ZIP 12-24-93 Only a date\r\n"
                 "COUNT.ZIP [12] Downloads counted\r\n"
                 "NUM.ZIP 3 games in one\r\n",
                 ListFormat::kFilesBbs,
                 {{"TCSRC.ZIP", {"C sources", "Compiles anywhere"}},
                  {"DATED.ZIP", {"Only a date"}},
                  {"COUNT.ZIP", {"Downloads counted"}},
                  {"NUM.ZIP", {"3 games in one"}}},
                 {}},
        ListCase{"comments, banners and blank lines",
                 "; made by a board\r\n"
                 "   A banner line before any file\r\n"
                 "=========================\r\n"
                 "\r\n"
                 "ONE.ZIP The one\r\n"
                 "-------------------------\r\n"
                 "\r\n"
                 "TWO.ZIP The two\r\n",
                 ListFormat::kFilesBbs,
                 {{"ONE.ZIP", {"The one"}}, {"TWO.ZIP", {"The two"}}},
                 {}},
        ListCase{"a blank extended line between two, as export writes it",
                 "GAP.ZIP  First\r\n     second\r\n\r\n     fourth\r\n\r\nNEXT.ZIP Next\r\n",
                 ListFormat::kFilesBbs,
                 {{"GAP.ZIP", {"First", "second", "", "fourth"}}, {"NEXT.ZIP", {"Next"}}},
                 {}},
        ListCase{"code page 437 bytes and a long line travel as they are",
                 "CAFE.ZIP Caf\x82 \xC9\xCD\xBB " + kLongText + "\r\n",
                 ListFormat::kFilesBbs,
                 {{"CAFE.ZIP", {"Caf\x82 \xC9\xCD\xBB " + kLongText}}},
                 {}},
        ListCase{"lines that are no entry, by number",
                 "Area: Games\r\nGOOD.ZIP Good\r\nTOO_LONG_NAME.ZIP x\r\n",
                 ListFormat::kFilesBbs,
                 {{"GOOD.ZIP", {"Good"}}},
                 {1, 3}},
        ListCase{"a DOS end-of-file mark ends the list",
                 "END.ZIP The end\r\n\x1a garbage after the mark\r\n",
                 ListFormat::kFilesBbs,
                 {{"END.ZIP", {"The end"}}},
                 {}},
        ListCase{"DESCRIPT.ION with quoted long names and 4DOS data",
                 "readme.txt Read me first\r\n"
                 "\"Long File Name.zip\" A long name\r\n"
                 "tool.exe The tool\x04\xC2"
                 "extra\r\n"
                 "\"unterminated x\r\n",
                 ListFormat::kDescriptIon,
                 {{"readme.txt", {"Read me first"}},
                  {"Long File Name.zip", {"A long name"}},
                  {"tool.exe", {"The tool"}}},
                 {4}},
        ListCase{"auto: a quoted name means DESCRIPT.ION",
                 "\"My File.txt\" quoted\nplain.txt plain\n",
                 ListFormat::kAuto,
                 {{"My File.txt", {"quoted"}}, {"plain.txt", {"plain"}}},
                 {}}));

// Both lists hold the same unquoted line, so the name alone makes the difference. Its directory is
// cut off before the comparison, which ignores case.
TEST(DescriptionListAuto, TheFileNameDecidesForAListWithoutQuotes) {
  EXPECT_EQ(ParseDescriptionList("a.txt x\n", ListFormat::kAuto, "/cd/DESCRIPT.ION").format,
            ListFormat::kDescriptIon);
  EXPECT_EQ(ParseDescriptionList("a.txt x\n", ListFormat::kAuto, "/cd/FILES.BBS").format,
            ListFormat::kFilesBbs);
}

TEST(DosFileName, TakesWhatADirectoryCanHold) {
  // 12345678.123 sits exactly on the limits of eight and three characters, and \x82 stands for the
  // bytes from 128 up, which are all accepted.
  for (const char *good : {"A.ZIP", "README", "X-1_$.A~B", "CAF\x82.TXT", "12345678.123"})
    EXPECT_TRUE(IsDosFileName(good)) << good;
  // The name is split at its first dot: A.B.C leaves the extension "B.C", short enough but refused
  // for its dot. "A." fails because a dot needs an extension after it, whereas README passes
  // without either.
  for (const char *bad :
       {"", ".ZIP", "123456789.A", "A.ZIPX", "A B.ZIP", "A:B", "A.B.C", "A*.ZIP", "A.", "bad:name"})
    EXPECT_FALSE(IsDosFileName(bad)) << bad;
}

} // namespace
} // namespace cvfb::maintenance
