/*
 * Runs FindFiles over the fixture's board and compares the hits with tables of expected ones, then
 * checks WordsOf by itself. Whole vectors are compared, so the order of the hits and repeated
 * names count too.
 */
#include "reports/find_files.h"

#include "filebase/report_board_test_support.h"

#include <gtest/gtest.h>

namespace cvfb::reports::testing {

using namespace filebase;
using namespace filebase::testing;
namespace {

class FindFilesTest : public ReportBoard {
protected:
  // "area:name" of each file found.
  std::vector<std::string> Found(const FindQuery &query) {
    std::vector<std::string> found;
    for (const FoundFile &f : FindFiles(Listings(), query))
      found.push_back(std::to_string(f.area) + ":" + f.file.name());
    return found;
  }
};

TEST_F(FindFilesTest, NamesByDosMaskWithoutRegardToCase) {
  // TWO.DOC stands twice in area 2 and is reported twice, as equal names are not merged. With two
  // masks, ONE.TXT comes from the first and TWO.DOC from the second.
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> found;
  } cases[] = {
      {{"*.ZIP"}, {"1:ABC.ZIP", "2:abc.zip"}},
      {{"A?C.*"}, {"1:ABC.ZIP", "2:abc.zip"}},
      {{"abc.zip"}, {"1:ABC.ZIP", "2:abc.zip"}},
      {{"*.TXT", "t*.doc"}, {"1:ONE.TXT", "2:TWO.DOC", "2:TWO.DOC"}},
      {{"*.*"}, {"1:ABC.ZIP", "1:ONE.TXT", "2:abc.zip", "2:TWO.DOC", "2:GAME.EXE", "2:TWO.DOC"}},
      {{"NONE.*"}, {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Found({c.patterns, {}}), c.found) << c.patterns[0];
}

TEST_F(FindFilesTest, WordsInDescriptionsAndExtendedLinesFolded) {
  struct Case {
    // All words must occur in the same file: "vga" and "archiver" share none. Folding changes case
    // but keeps accents, so "cafe" finds nothing.
    std::vector<std::string> words;
    std::vector<std::string> found;
  } cases[] = {
      {{"CAF\x90"}, {"1:ONE.TXT"}}, // upper-case e acute finds the lower-case one
      {{"caf\x82", "MENU"}, {"1:ONE.TXT"}},
      {{"cafe"}, {}},
      {{"archiver"}, {"1:ABC.ZIP", "2:abc.zip"}},
      {{"three"}, {"1:ABC.ZIP"}},
      {{"vga", "game"}, {"2:GAME.EXE"}},
      {{"vga", "archiver"}, {}},
      {{"\xCD\xBB"}, {"2:TWO.DOC"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Found({{"*.*"}, c.words}), c.found) << c.words[0];
  EXPECT_EQ(Found({{"*.ZIP"}, {"another"}}), (std::vector<std::string>{"2:abc.zip"}));
  // No mask passes every name, and the word picks just one of the two TWO.DOC entries.
  EXPECT_EQ(Found({{}, {"again"}}), (std::vector<std::string>{"2:TWO.DOC"}));
}

TEST(WordsOfTest, BlankSeparated) {
  // Leading, doubled and trailing blanks make no empty words.
  EXPECT_EQ(WordsOf("  dos  game "), (std::vector<std::string>{"dos", "game"}));
  EXPECT_TRUE(WordsOf("   ").empty());
}

} // namespace
} // namespace cvfb::reports::testing
