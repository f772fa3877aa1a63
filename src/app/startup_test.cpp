/*
 * Runs start-up against a sample board in a scratch directory, with a headless screen and queued
 * keys in place of a terminal. A test builds the board, may then alter its files or environment,
 * and only after that calls start(), which creates the Dos and Board from them. PrepareBoard comes
 * next, and RunEditor only where it succeeded. A script that runs out of keys throws
 * ScriptExhausted, which the tests use to stop inside the menu and read the screen. The last
 * handler is tested separately, without a board.
 */
#include "app/startup.h"

#include "screens/main_menu.h"
#include "tools/sample_board.h"
#include "dos/scratch_dir.h"
#include "tui/headless_backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace cvfb::app {
namespace {

using tui::Attr;
using tui::HeadlessBackend;
using tui::Toolkit;

// The shade character takes several bytes in UTF-8, so the string is built by appending;
// std::string(n, c) repeats a single char.
std::string Shades(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += "░";
  return s;
}

// The board works through the Dos it was built on, so it is declared after dos and destroyed
// before it.
struct StartupTest : ::testing::Test {
  bbsdata::ScratchDir dir;
  std::map<std::string, std::string> env;
  std::unique_ptr<dos::Dos> dos;
  std::unique_ptr<bbsdata::Board> board;

  void makeBoard() {
    std::string error;
    ASSERT_TRUE(bbsdata::MakeSampleBoard(dir.str(), false, error)) << error;
    env = bbsdata::SampleBoardEnvironment(dir.str());
  }
  void start() {
    dos = std::make_unique<dos::Dos>(dos::EnvironmentFromMap(env));
    board = std::make_unique<bbsdata::Board>(*dos);
  }
};

TEST_F(StartupTest, PreparationExitCodes) {
  makeBoard();
  struct Case {
    const char *name;
    std::map<std::string, std::string> change;
    int exitCode;
  };
  const Case cases[] = {
      {"no CV", {{"CV", ""}}, kExitNoHomeVariable},
      {"home without configuration", {{"CV", "C:\\BBS\\FILES"}}, kExitNoConfigInHome},
      {"unmapped drive", {{"CV", "Q:\\BBS"}}, kExitNoConfigInHome},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh environment, so a CV changed by one case does not carry over
    // to the next.
    auto e = bbsdata::SampleBoardEnvironment(dir.str());
    for (const auto &[k, v] : c.change)
      e[k] = v;
    env = e;
    start();
    Preparation prep = PrepareBoard(*board);
    EXPECT_FALSE(prep.proceed);
    EXPECT_EQ(prep.exitCode, c.exitCode);
    EXPECT_TRUE(prep.lines.empty());
  }
}

TEST_F(StartupTest, UnreadableConfigurationGivesTheWarningAndTwo) {
  makeBoard();
  std::filesystem::path cfg = std::filesystem::path(dir.path()) / "c/BBS/bbsstats.cvn";
  std::filesystem::remove(cfg);
  // A directory under the file's name still passes the existence checks but cannot be opened as a
  // file. Removing the file alone would end earlier, with kExitNoConfigInHome.
  std::filesystem::create_directory(cfg);
  start();
  Preparation prep = PrepareBoard(*board);
  EXPECT_FALSE(prep.proceed);
  EXPECT_EQ(prep.exitCode, kExitConfigUnreadable);
  EXPECT_EQ(prep.lines, ConfigWarningLines());
  EXPECT_EQ(prep.lines[1], "WARNING: Couldn't find BBS files.  Make");
}

TEST_F(StartupTest, HomeIsMadeCurrent) {
  makeBoard();
  start();
  ASSERT_TRUE(PrepareBoard(*board).proceed);
  // The home directory keeps its closing backslash, the current directory has none.
  EXPECT_EQ(board->homeDir, "C:\\BBS\\");
  EXPECT_EQ(dos->currentDir(), "C:\\BBS");
  EXPECT_GT(board->config.AreaCount(), 0);
}

TEST_F(StartupTest, MainMenuOverItsBackgroundWithTheStatusLine) {
  makeBoard();
  start();
  ASSERT_TRUE(PrepareBoard(*board).proceed);
  HeadlessBackend backend;
  Toolkit tk(backend);
  bool banner = false;
  // With no keys the script runs out in the menu, which is then on the screen.
  EXPECT_THROW(RunEditor(*board, tk, banner), tui::ScriptExhausted);
  const tui::Screen &menu = backend.presented();
  EXPECT_EQ(menu.row(1), Shades(80));
  // The name line takes 32 columns, 15 for the label and 17 for the area's name, so 48 shades fill
  // the row to 80.
  EXPECT_EQ(menu.row(25), "Current Base : General Utilities" + Shades(48));
  // Here the column comes first and the row second, while text() takes the row first and then the
  // first and last column.
  EXPECT_EQ(menu.attr(1, 25), Attr(tui::kWhite, tui::kBlack));
  EXPECT_EQ(menu.text(8, 20, 22), "░┌─");
  EXPECT_EQ(menu.text(10, 24, 55), " Change working file base       ");
  EXPECT_EQ(menu.attr(25, 10), Attr(tui::kRed, tui::kLightGrey));
  EXPECT_EQ(board->working.currentArea, 1);
}

TEST_F(StartupTest, EscInTheMenuWritesTheBanner) {
  makeBoard();
  start();
  ASSERT_TRUE(PrepareBoard(*board).proceed);
  HeadlessBackend backend;
  Toolkit tk(backend);
  // Keys are queued before the run, because RunEditor does not return until the menu is left.
  backend.key(tui::kKeyEsc);
  bool banner = false;
  EXPECT_EQ(RunEditor(*board, tk, banner), kExitNormal);
  EXPECT_TRUE(banner);
  EXPECT_EQ(tk.screen().text(1, 1, 34), "Corvane BBS File Base Editor v1.0 ");
  EXPECT_EQ(tk.screen().row(3), std::string(80, ' '));
  EXPECT_EQ(tk.screen().attr(1, 1), Attr(tui::kWhite, tui::kBlack));
  EXPECT_EQ(tk.screen().cursor.shape, tui::CursorShape::Underline);
  // Three banner lines, the last one empty, are written from row 1, which leaves the cursor on row
  // 4.
  EXPECT_EQ(tk.screen().cursor.row, 4);
}

TEST_F(StartupTest, ActionsReturnToTheMenuRedrawnWithTheNewBase) {
  makeBoard();
  start();
  ASSERT_TRUE(PrepareBoard(*board).proceed);
  HeadlessBackend backend;
  Toolkit tk(backend);
  // Change working file base, pick area 3, then Down once and read the menu.
  backend.keys({tui::kKeyEnter, tui::kKeyDown, tui::kKeyDown, tui::kKeyEnter, tui::kKeyDown});
  bool banner = false;
  EXPECT_THROW(RunEditor(*board, tk, banner), tui::ScriptExhausted);
  // The list opens on area 1, so two Downs reach area 3.
  EXPECT_EQ(board->working.currentArea, 3);
  const tui::Screen &menu = backend.presented();
  EXPECT_EQ(menu.text(25, 1, 55), "Current Base : Programming Languages, Tools and Sources");
  // The menu was built afresh with the highlight on its first action; Down moved it one on.
  EXPECT_EQ(menu.attr(25, 11), Attr(tui::kRed, tui::kLightGrey));
}

TEST_F(StartupTest, NoFileAreasShowsOnlyTheErrorBox) {
  makeBoard();
  // Line 15 of the configuration holds the number of file areas.
  std::filesystem::path cfg = std::filesystem::path(dir.path()) / "c/BBS/bbsstats.cvn";
  std::ifstream in(cfg, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  in.close();
  size_t pos = 0;
  for (int line = 1; line < 15; ++line)
    pos = text.find("\r\n", pos) + 2;
  text.replace(pos, text.find("\r\n", pos) - pos, "0");
  // The temporary stream closes at the end of this statement, so the new text is on disk before
  // start().
  std::ofstream(cfg, std::ios::binary | std::ios::trunc) << text;

  start();
  ASSERT_TRUE(PrepareBoard(*board).proceed);
  ASSERT_EQ(board->config.AreaCount(), 0);
  HeadlessBackend backend;
  Toolkit tk(backend);
  backend.key(tui::kKeyEnter);
  // Starts as true to show that RunEditor clears it on the early return too.
  bool banner = true;
  EXPECT_EQ(RunEditor(*board, tk, banner), kExitNormal);
  EXPECT_FALSE(banner);
  // Nothing is presented after the box is answered, so the last presented screen still shows it.
  const tui::Screen &box = backend.presented();
  EXPECT_EQ(box.text(9, 24, 55), "┌─[■]─────── ERROR ────────────┐");
  EXPECT_EQ(box.text(11, 25, 54), "There are no active file areas");
}

} // namespace
} // namespace cvfb::app

namespace cvfb::app {
namespace {

TEST(LastHandler, AnExceptionThatEscapesIsReportedAndExitsOne) {
  struct Case {
    const char *what;
    std::function<int()> body;
    int code;
    std::string message;
  };
  // The body without an exception returns 3, which cannot be mistaken for the handler's own 1.
  const std::vector<Case> cases = {
      {"a standard exception", []() -> int { throw std::runtime_error("temp dir gone"); }, 1,
       "cvfbedit: internal error: temp dir gone\n"},
      {"anything else", []() -> int { throw 42; }, 1,
       "cvfbedit: internal error: an unknown exception\n"},
      {"no exception", [] { return 3; }, 3, ""},
  };
  for (const Case &c : cases) {
    ::testing::internal::CaptureStderr();
    // Must run between the start of the capture and GetCapturedStderr, which also ends it; each
    // round needs its own pair.
    const int code = RunWithLastHandler(c.body);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
  }
}

} // namespace
} // namespace cvfb::app
