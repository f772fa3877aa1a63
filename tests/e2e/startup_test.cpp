// Start-up and exit of the built editor in a real terminal.
#include "e2e_support.h"

#include <filesystem>

namespace cvfb::e2e {
namespace {

// Starts the editor under good and bad conditions and checks its exit status, the rows on screen
// and whether the terminal is restored. Constructing TmuxTerminal launches the editor, so changes
// to the board or its environment must come before it. Rows are counted from 1, and waitExit()
// comes before the checks on what the finished program left behind.
std::string Shades(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += "░";
  return s;
}

TEST(StartupE2E, MissingHomeVariableEndsWithSixAndNoMessage) {
  REQUIRE_E2E();
  TmuxTerminal term(Editor(), {});
  EXPECT_EQ(term.waitExit(), 6);
  EXPECT_TRUE(term.restored());
  EXPECT_EQ(term.row(1), "");
}

TEST(StartupE2E, HomeWithoutConfigurationEndsWithSeven) {
  REQUIRE_E2E();
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  auto env = board.env();
  // The directory is part of the board but holds no configuration file, so the variable is set and
  // only the search fails. That separates status 7 from status 6.
  env["CV"] = "C:\\BBS\\FILES";
  TmuxTerminal term(Editor(), env);
  EXPECT_EQ(term.waitExit(), 7);
  EXPECT_EQ(term.row(1), "");
}

TEST(StartupE2E, UnreadableConfigurationPrintsTheWarningAndEndsWithTwo) {
  REQUIRE_E2E();
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  // A directory of that name is found by the search but cannot be opened as a text file.
  std::filesystem::remove(board.host("c/BBS/bbsstats.cvn"));
  // The file had to be removed first, since a directory cannot be created over it.
  std::filesystem::create_directory(board.host("c/BBS/bbsstats.cvn"));
  TmuxTerminal term(Editor(), board.env());
  EXPECT_EQ(term.waitExit(), 2);
  // The warning starts with an empty line, so its text begins on row 2.
  EXPECT_EQ(term.row(1), "");
  EXPECT_EQ(term.row(2), "WARNING: Couldn't find BBS files.  Make");
  EXPECT_EQ(term.row(3), "sure Corvane BBS has been properly installed,");
  EXPECT_EQ(term.row(4), "or that you are in the correct directory.");
  EXPECT_TRUE(term.restored());
}

TEST(StartupE2E, NoFileAreasShowsTheErrorBoxThenEndsWithoutBanner) {
  REQUIRE_E2E();
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  board.setConfigLine(15, "0");
  TmuxTerminal term(Editor(), board.env());
  ASSERT_TRUE(term.waitFor("There are no active file areas"));
  EXPECT_NE(term.row(9).find(" ERROR "), std::string::npos);
  term.keys({"Enter"});
  EXPECT_EQ(term.waitExit(), 0);
  EXPECT_TRUE(term.restored());
  // The program has already ended, so a short wait is enough to show that no banner follows.
  EXPECT_FALSE(term.waitFor("Corvane BBS File Base Editor v1.0", 0.2));
}

TEST(StartupE2E, MainMenuAsDrawnAndEscEndsWithTheBanner) {
  REQUIRE_E2E();
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  TmuxTerminal term(Editor(), board.env());
  ASSERT_TRUE(term.waitFor("Main Menu"));
  // The status text takes 32 columns, and shading fills the other 48 of the 80.
  EXPECT_EQ(term.row(25), "Current Base : General Utilities" + Shades(80 - 32));
  EXPECT_EQ(term.row(1), Shades(80));
  // The menu occupies columns 21 to 58 of rows 8 to 16.
  EXPECT_EQ(term.row(9).substr(0, 20 * 3), Shades(20));
  EXPECT_NE(term.row(8).find("┌"), std::string::npos);
  EXPECT_NE(term.row(8).find(" Main Menu "), std::string::npos);
  EXPECT_NE(term.row(10).find("  Change working file base"), std::string::npos);
  EXPECT_NE(term.row(14).find("├"), std::string::npos);
  EXPECT_NE(term.row(15).find("  Quit"), std::string::npos);
  term.keys({"Escape"});
  EXPECT_EQ(term.waitExit(), 0);
  EXPECT_TRUE(term.restored());
  EXPECT_TRUE(term.waitFor("Corvane BBS File Base Editor v1.0", 2));
}

TEST(StartupE2E, QuitEndsLikeEsc) {
  REQUIRE_E2E();
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  TmuxTerminal term(Editor(), board.env());
  ASSERT_TRUE(term.waitFor("Main Menu"));
  // Up from the first entry wraps round to the last one, Quit.
  term.keys({"Up", "Enter"});
  EXPECT_EQ(term.waitExit(), 0);
  EXPECT_TRUE(term.restored());
  EXPECT_TRUE(term.waitFor("Corvane BBS File Base Editor v1.0", 2));
}

} // namespace
} // namespace cvfb::e2e
