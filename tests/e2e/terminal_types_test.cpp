// The editor on the terminals a sysop meets: terminal types by locale, with the keys each type
// sends; keys whose bytes come apart over a slow line; terminals smaller than the screen.
#include "e2e_support.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

namespace cvfb::e2e {
namespace {

namespace fs = std::filesystem;

// Runs a command through the shell and collects its standard output. `status` is what pclose
// gives, a wait status and not an exit code (exit code 1 reads as 256 on Linux), so compare it
// with 0 and nothing else. When the pipe cannot be opened it is -1 and the output is empty.
std::string ShellOutput(const std::string &command, int &status) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  std::array<char, 256> buf{};
  size_t n;
  // The count from fread goes to append, so a zero byte in the output is kept and a short last
  // block adds no stale bytes of `buf`.
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
    out.append(buf.data(), n);
  // Waits for the command to end, so it comes after the loop has read to the end of the output.
  status = pclose(p);
  return out;
}

// Goes by the exit status of infocmp. A machine without infocmp answers false as well, since the
// shell then returns 127, and the tests that ask are skipped there instead of failing.
bool TerminfoKnown(const std::string &term) {
  int status = 0;
  ShellOutput("infocmp " + term + " >/dev/null 2>&1", status);
  return status == 0;
}

// What the terminal sends for a key, as its terminfo entry names it; empty when it has none.
std::string KeyOf(const std::string &term, const char *capability) {
  int status = 0;
  // tput writes the raw bytes of the capability, and fails when the entry lacks it; whatever was
  // printed then is dropped.
  std::string bytes = ShellOutput("tput -T " + term + " " + capability + " 2>/dev/null", status);
  return status == 0 ? bytes : std::string();
}

// The keys of a terminal type: every form its entry gives Home and End (Home, Find and the
// keypad's upper left; End, Select and the keypad's lower left).
struct TerminalKeys {
  // Empty when the entry names no such key, so a test must check before it sends them.
  std::string up, down;
  // Hold no empty strings, but the same bytes may stand twice when two capabilities agree. Either
  // list can be empty, and front() or a remainder by size() needs a check first.
  std::vector<std::string> home, end;
};

// Asks tput once for each capability, eight commands in all, so tests call it once and keep the
// result.
TerminalKeys KeysOf(const std::string &term) {
  TerminalKeys keys{KeyOf(term, "kcuu1"), KeyOf(term, "kcud1"), {}, {}};
  // The order matters to callers that take front(): it is the Home key proper where the entry has
  // one, else Find, else the keypad's key.
  for (const char *cap : {"khome", "kfnd", "ka1"})
    if (std::string s = KeyOf(term, cap); !s.empty())
      keys.home.push_back(s);
  for (const char *cap : {"kend", "kslt", "kc1"})
    if (std::string s = KeyOf(term, cap); !s.empty())
      keys.end.push_back(s);
  return keys;
}

// Makes a key sequence readable in a failure message: ESC [ A comes out as "ESC [A". Other bytes
// are passed on as they are.
std::string Printable(const std::string &bytes) {
  std::string out;
  for (unsigned char c : bytes)
    out += c == 0x1B ? std::string("ESC ") : std::string(1, static_cast<char>(c));
  return out;
}

// The screen once a key has changed it and it has settled; the screen as it was when nothing
// changes within a few seconds.
std::vector<SeenRow> AfterChange(const TmuxTerminal &term, const std::vector<SeenRow> &before) {
  // Callers that have no earlier screen pass an empty one: the first reading with rows in it
  // differs from that, so the three seconds are not spent and what is left is the wait for the
  // screen to settle.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::vector<SeenRow> now = term.seen();
  while (now == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    now = term.seen();
  }
  // A redraw may be caught half done, so a reading counts once another, 100 ms later, equals it.
  // This loop has no deadline: it relies on the program's screens coming to rest.
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<SeenRow> settled = term.seen();
    if (settled == now)
      return now;
    now = settled;
  }
}

// The screen once it shows `expected`, or as it is after a few seconds.
std::vector<SeenRow> Reached(const TmuxTerminal &term, const std::vector<SeenRow> &expected) {
  // For a key that should lead back to a screen already seen. Waiting for that very screen passes
  // over the states in between, where AfterChange might take a pause in the drawing for the end of
  // it. On a timeout the last reading is returned, and the caller's comparison reports what
  // differs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<SeenRow> now = term.seen();
  while (now != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    now = term.seen();
  }
  return now;
}

// Rows count from 1, as on the terminal. A row outside the screen comes back empty, so screens of
// different heights can be compared row by row.
SeenRow RowOf(const std::vector<SeenRow> &screen, int row) {
  return row >= 1 && row <= static_cast<int>(screen.size()) ? screen[row - 1] : SeenRow{};
}

// A highlight seen to move: rows `from` and `to` look different, every other row the same.
void ExpectMoved(const std::vector<SeenRow> &before, const std::vector<SeenRow> &after, int from,
                 int to, const std::string &what) {
  // Moving from row 10 to row 11 must change both and leave row 9 and row 12 alone. Whole cells
  // are compared and not just text, because a highlight can move without a letter changing.
  for (int r = 1; r <= 25; ++r) {
    const bool changed = RowOf(before, r) != RowOf(after, r);
    EXPECT_EQ(changed, r == from || r == to)
        << what << ": row " << r << (changed ? " changed" : " did not change")
        << "\n  before: " << TextOf(RowOf(before, r)) << "\n  after:  " << TextOf(RowOf(after, r));
  }
}

std::string Describe(const SeenCell &c) {
  return "'" + c.ch + "' fg " + std::to_string(c.fg) + " bg " + std::to_string(c.bg) +
         (c.reverse ? " reverse" : "");
}

// Cells past the end of the shorter row count as default cells: with rows of 3 and 5 cells,
// columns 4 and 5 are compared with SeenCell{}. If the extra cells are default ones too, the
// result is empty although the lengths differ.
std::string FirstDifferentCell(const SeenRow &a, const SeenRow &b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const SeenCell x = i < a.size() ? a[i] : SeenCell{}, y = i < b.size() ? b[i] : SeenCell{};
    if (x != y)
      return "\n      column " + std::to_string(i + 1) + ": " + Describe(x) + ", now " +
             Describe(y);
  }
  return {};
}

// The rows in which two screens differ, for a failure message; empty when they are the same.
std::string Difference(const std::vector<SeenRow> &a, const std::vector<SeenRow> &b) {
  // Tests compare the result with an empty string, so that one expectation both checks the screens
  // and prints the rows at fault.
  std::string out;
  for (int r = 1; r <= 25; ++r)
    if (RowOf(a, r) != RowOf(b, r))
      out += "\n  row " + std::to_string(r) + ": " + TextOf(RowOf(a, r)) +
             "\n      now: " + TextOf(RowOf(b, r)) + FirstDifferentCell(RowOf(a, r), RowOf(b, r));
  return out;
}

// `before` must be the screen as it stands when the key is sent. With an older one the difference
// is there at once, and AfterChange may return before the key has acted. A key that does nothing
// costs the full three seconds and gives `before` back.
std::vector<SeenRow> Press(TmuxTerminal &term, const std::vector<SeenRow> &before,
                           const std::string &bytes) {
  term.sendBytes(bytes);
  return AfterChange(term, before);
}

// Screen rows of main menu items, counted from 1. Change is the first item and Quit the last, so
// Up on row 10 wraps to row 15; row 14 between them is the separator line.
constexpr int kChangeRow = 10, kEditRow = 11, kTakeRow = 13, kQuitRow = 15;

// The frame is expected to look the same in both locales, and the desktop's shade alone differs. A
// failed ASSERT in here leaves this function but not the test that called it.
void ExpectLineCharacters(const std::vector<SeenRow> &screen, bool utf8) {
  const std::string shade = utf8 ? "░" : "▒";
  const SeenRow top = RowOf(screen, 1);
  // Checked before the loop, which would pass without looking at anything if the row were empty.
  ASSERT_EQ(top.size(), 80u);
  for (const SeenCell &cell : top)
    ASSERT_EQ(cell.ch, shade) << "desktop: " << TextOf(top);
  const std::string border = TextOf(RowOf(screen, 8));
  EXPECT_NE(border.find("┌"), std::string::npos) << border;
  EXPECT_NE(border.find("┐"), std::string::npos) << border;
  EXPECT_NE(border.find(" Main Menu "), std::string::npos) << border;
  const std::string separator = TextOf(RowOf(screen, 14));
  EXPECT_NE(separator.find("├────"), std::string::npos) << separator;
  EXPECT_NE(separator.find("┤"), std::string::npos) << separator;
  EXPECT_NE(TextOf(RowOf(screen, 16)).find("└"), std::string::npos);
}

using TypeAndLocale = std::tuple<const char *, const char *>;

class TerminalTypes : public ::testing::TestWithParam<TypeAndLocale> {};

// Each step hands its screen to the next as the `before` of the following key, with `s` and `t`
// taking turns. A key that fails to act therefore also shows up in the steps after it.
TEST_P(TerminalTypes, MenuChooserAndFileListLookRightAndTakeTheTerminalsKeys) {
  REQUIRE_E2E();
  const std::string type = std::get<0>(GetParam());
  const std::string lang = std::get<1>(GetParam());
  if (!TerminfoKnown(type))
    GTEST_SKIP() << "this machine has no terminfo entry for " << type;
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  auto env = board.env();
  env["TERM"] = type;
  env["LANG"] = lang;
  TmuxTerminal term(Editor(), env);

  // Handled before the keys are looked up, since the check that arrows, Home and End exist is
  // meant for terminals the editor accepts.
  if (type == "dumb") {
    // Refused as an unknown type is: it cannot place the cursor.
    EXPECT_EQ(term.waitExit(), 1);
    EXPECT_TRUE(term.waitFor(
        "cvfbedit: cannot use the terminal type \"dumb\": it cannot place the cursor", 2));
    EXPECT_TRUE(term.restored());
    return;
  }
  const TerminalKeys keys = KeysOf(type);
  // Also guards the code below: the remainders by home.size() and end.size() and the calls of
  // front() need lists that are not empty.
  ASSERT_FALSE(keys.up.empty() || keys.down.empty() || keys.home.empty() || keys.end.empty())
      << type << " names no arrows or no Home and End";

  ASSERT_TRUE(term.waitFor("Main Menu", 30));
  std::vector<SeenRow> menu = AfterChange(term, {});
  ExpectLineCharacters(menu, lang == "C.UTF-8");

  // The main menu: arrows, then every Home and End form the terminal has.
  auto s = Press(term, menu, keys.down);
  ExpectMoved(menu, s, kChangeRow, kEditRow, "Down " + Printable(keys.down));
  auto t = Press(term, s, keys.up);
  ExpectMoved(s, t, kEditRow, kChangeRow, "Up " + Printable(keys.up));
  // Besides testing the wrap, this puts the highlight on Quit, where each round of the loop below
  // starts and ends.
  s = Press(term, t, keys.up);
  ExpectMoved(t, s, kChangeRow, kQuitRow, "Up wrapping to Quit");
  const size_t forms = std::max(keys.home.size(), keys.end.size());
  // The shorter list is used over again: with three Home forms and two End forms the rounds pair 0
  // with 0, 1 with 1 and 2 with 0, so no form is left out.
  for (size_t i = 0; i < forms; ++i) {
    const std::string &home = keys.home[i % keys.home.size()];
    const std::string &end = keys.end[i % keys.end.size()];
    t = Press(term, s, home);
    ExpectMoved(s, t, kQuitRow, kChangeRow, "Home " + Printable(home));
    s = Press(term, t, end);
    ExpectMoved(t, s, kChangeRow, kQuitRow, "End " + Printable(end));
  }
  // Back from Quit to the Change item, which Enter then opens.
  s = Press(term, s, keys.home.front());

  // The area chooser: the chosen area is seen to move.
  term.sendBytes("\r");
  ASSERT_TRUE(term.waitFor("[ESC] to abort switch"));
  const auto chooser = AfterChange(term, {});
  ExpectMoved(chooser, Press(term, chooser, keys.down), 6, 7, "Down in the area chooser");
  term.sendBytes("\x1b");
  ASSERT_TRUE(term.waitFor("Main Menu"));

  // The file list of Take files offline: End shows the last page, Home the first again.
  s = AfterChange(term, {});
  // From row 10 three times Down gives 11, 12 and 13, the Take files offline item. Press lets each
  // move settle before the next key goes out.
  for (int i = 0; i < 3; ++i)
    s = Press(term, s, keys.down);
  term.sendBytes("\r");
  ASSERT_TRUE(term.waitFor("*.*"));
  const auto list = AfterChange(term, {});
  s = Press(term, list, keys.down);
  ExpectMoved(list, s, 6, 7, "Down in the file list");
  term.sendBytes(keys.up);
  EXPECT_EQ(Difference(list, Reached(term, list)), "") << "Up in the file list";
  // Each pair starts from the first page and must restore it exactly, so `list` stays the right
  // `before` for all of them.
  for (const std::string &end : keys.end)
    for (const std::string &home : keys.home) {
      s = Press(term, list, end);
      // Text is compared here, not cells: a highlight leaving row 6 would change its colours,
      // while other text means another page. The sample area must hold more files than one page
      // shows.
      EXPECT_NE(TextOf(RowOf(s, 6)), TextOf(RowOf(list, 6))) << "End " << Printable(end);
      term.sendBytes(home);
      EXPECT_EQ(Difference(list, Reached(term, list)), "") << "Home " << Printable(home);
    }
  term.sendBytes("\x1b");
  ASSERT_TRUE(term.waitFor("Main Menu"));
  // Sent after the menu is back, so that the two Esc bytes cannot arrive together and be read as
  // one key.
  term.sendBytes("\x1b");
  EXPECT_EQ(term.waitExit(), 0);
  EXPECT_TRUE(term.restored());
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalTypes,
                         ::testing::Combine(::testing::Values("xterm-256color", "linux", "vt220",
                                                              "vt100", "screen", "xterm-mono",
                                                              "rxvt", "dumb"),
                                            ::testing::Values("C.UTF-8", "C")),
                         [](const auto &info) {
                           // Test names may hold letters, digits and underscores, so
                           // "xterm-256color_C.UTF-8" becomes "xterm_256color_C_UTF_8".
                           std::string name =
                               std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

// Binary mode, for an exact comparison of record files. A file that cannot be opened gives an
// empty string.
std::string ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keys whose bytes come a byte at a time, `gap` milliseconds apart, on a terminal type.
using SlowLine = std::tuple<const char *, int>;

class SlowKeys : public ::testing::TestWithParam<SlowLine> {};

TEST_P(SlowKeys, EachSequenceIsOneKeyAndNoDescriptionChanges) {
  REQUIRE_E2E();
  const std::string type = std::get<0>(GetParam());
  const int gap = std::get<1>(GetParam());
  if (!TerminfoKnown(type))
    GTEST_SKIP() << "this machine has no terminfo entry for " << type;
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  // The file is compared as a whole, so a change to any field of its records fails the test too,
  // not just one to a description.
  const std::string descriptions = board.host("c/BBS/DATA/1.cvn");
  const std::string before = ReadBytes(descriptions);
  auto env = board.env();
  env["TERM"] = type;
  TmuxTerminal term(Editor(), env);
  const TerminalKeys keys = KeysOf(type);
  ASSERT_TRUE(term.waitFor("Main Menu", 30));

  // At the main menu an Esc taken out of an arrow would end the program.
  auto menu = AfterChange(term, {});
  // At a gap of 90 ms the three bytes of ESC O B take about 180 ms to arrive, and the program must
  // still be waiting for the rest after the first.
  term.sendBytesApart(keys.down, gap);
  ExpectMoved(menu, AfterChange(term, menu), kChangeRow, kEditRow, "slow Down at the main menu");
  term.sendBytes("\r");
  ASSERT_TRUE(term.waitFor("[ESC]=Cancel Edit"));

  // In the file statistics a key split into Alt and text would type over a description, and
  // the Enter after it would store that.
  const auto editor = AfterChange(term, {});
  term.sendBytesApart(keys.down, gap);
  const auto moved = AfterChange(term, editor);
  EXPECT_NE(moved, editor) << "slow Down in the file statistics";
  term.sendBytesApart(keys.up, gap);
  EXPECT_EQ(Difference(editor, Reached(term, editor)), "") << "slow Up back to the first file";
  // Besides the type's own arrows this sends forms its entry may not name, such as both ESC O A
  // and ESC [ A. The Enter after each would store any text that a broken sequence had left in a
  // field, and an Esc split off would close the editor.
  for (const std::string &sequence :
       {keys.up, keys.down, std::string("\x1bOA"), std::string("\x1b[A"), std::string("\x1bOB"),
        std::string("\x1b[B"), std::string("\x1b[1~"), std::string("\x1b[4~"),
        std::string("\x1b[H"), std::string("\x1bOF"), std::string("\x1b[6~"),
        std::string("\x1b[5~"), std::string("\x1bOP"), std::string("\x1b[21~"),
        std::string("\x1b[1;5A")}) {
    term.sendBytesApart(sequence, gap);
    term.sendBytes("\r");
    EXPECT_TRUE(term.waitFor("[ESC]=Cancel Edit", 1)) << "left after " << Printable(sequence);
  }
  EXPECT_EQ(ReadBytes(descriptions), before) << "a description changed";

  // A lone Esc still closes at once: the statistics, the chooser, the menu.
  term.sendBytes("\x1b");
  ASSERT_TRUE(term.waitFor("Main Menu"));
  menu = AfterChange(term, {});
  term.sendBytesApart(keys.up, gap);
  term.sendBytesApart(keys.down, gap);
  // The menu comes back with Change highlighted: Up wraps to Quit and Down wraps back. This has to
  // hold before Enter is sent, which would open another item otherwise.
  ASSERT_EQ(Difference(menu, Reached(term, menu)), "") << "slow Up and Down at the menu";
  term.sendBytes("\r");
  ASSERT_TRUE(term.waitFor("[ESC] to abort switch"));
  term.sendBytes("\x1b");
  ASSERT_TRUE(term.waitFor("Main Menu"));
  // A wait that is expected to fail: the chooser's text must stay away for the whole 0.3 seconds.
  EXPECT_FALSE(term.waitFor("[ESC] to abort switch", 0.3));
  term.sendBytes("\x1b");
  EXPECT_EQ(term.waitExit(), 0);
  EXPECT_TRUE(term.restored());
  // Read again after the exit, which catches a write made while leaving.
  EXPECT_EQ(ReadBytes(descriptions), before);
}

INSTANTIATE_TEST_SUITE_P(Lines, SlowKeys,
                         ::testing::Combine(::testing::Values("linux", "xterm-256color", "vt220"),
                                            ::testing::Values(8, 30, 90)),
                         [](const auto &info) {
                           std::string name = std::string(std::get<0>(info.param)) + "_" +
                                              std::to_string(std::get<1>(info.param)) + "ms";
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

// A terminal smaller than the screen, and the key that leaves it.
struct TooSmall {
  // Becomes part of the test's name, so it is limited to letters, digits and underscores.
  const char *name;
  int cols, rows;
  bool sizeUnknown; // a serial line: the terminal's size reads 0 x 0
  const char *key;  // tmux key name
};

// Without this GoogleTest would print the raw bytes of the struct in its messages.
void PrintTo(const TooSmall &c, std::ostream *os) { *os << c.name; }

class TooSmallTerminal : public ::testing::TestWithParam<TooSmall> {};

TEST_P(TooSmallTerminal, TheMessageSaysHowAndTheKeyLeavesWithTheTerminalRestored) {
  REQUIRE_E2E();
  const TooSmall &c = GetParam();
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  std::string program = Editor();
  if (c.sizeUnknown) {
    // The script sets the size to 0 x 0 from inside the terminal before the editor starts. With
    // exec the editor takes the shell's place, so the exit code seen is its own, and the absolute
    // path holds whatever the working directory is.
    program = board.host("serial-line.sh");
    std::ofstream(program) << "#!/bin/sh\nstty rows 0 cols 0\nexec " << fs::absolute(Editor())
                           << "\n";
    // The script was written through a temporary stream, closed at the end of that statement, so
    // it is complete on disk by now; it still has to be made executable.
    fs::permissions(program, fs::perms::owner_all);
  }
  TmuxTerminal term(program, board.env(), c.cols, c.rows);
  ASSERT_TRUE(term.waitFor("Please enlarge the terminal", 30));
  if (c.sizeUnknown) {
    // The window really has 25 rows, which would be enough. The 24 shows that the editor fell back
    // on the terminal's description.
    EXPECT_TRUE(term.waitFor("(now 80x24)", 1)) << "the size of the terminal's description";
  }
  EXPECT_TRUE(term.waitFor("Resize the window", 1));
  EXPECT_TRUE(term.waitFor("stty rows", 1));
  EXPECT_TRUE(term.waitFor("Esc, Ctrl-C or F10 leaves", 1));
  term.keys({c.key});
  EXPECT_EQ(term.waitExit(), 3);
  EXPECT_TRUE(term.restored());
  EXPECT_TRUE(term.waitFor("cvfbedit: left: the terminal is", 2));
}

// 80 by 24 is one row short, the nearest miss; 40 by 10 checks that the message still fits when
// both directions are small. The last case has a window that is large enough, so the unknown size
// alone brings up the message.
const TooSmall kTooSmall[] = {
    {"EightyByTwentyFourEsc", 80, 24, false, "Escape"},
    {"EightyByTwentyFourCtrlC", 80, 24, false, "C-c"},
    {"EightyByTwentyFourF10", 80, 24, false, "F10"},
    {"FortyByTenEsc", 40, 10, false, "Escape"},
    {"FortyByTenCtrlC", 40, 10, false, "C-c"},
    {"FortyByTenF10", 40, 10, false, "F10"},
    {"SerialLineOfUnknownSizeEsc", 80, 25, true, "Escape"},
};

INSTANTIATE_TEST_SUITE_P(Sizes, TooSmallTerminal, ::testing::ValuesIn(kTooSmall),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TooSmallTerminal, OtherKeysAreIgnoredAndEnlargingGoesOn) {
  REQUIRE_E2E();
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  TmuxTerminal term(Editor(), board.env(), 80, 24);
  ASSERT_TRUE(term.waitFor("Please enlarge the terminal", 30));
  // Keys that act elsewhere in the program. The editor must still be running half a second later,
  // and the one added row then takes it on to the menu.
  term.keys({"q", "Enter", "Down"});
  EXPECT_FALSE(term.waitExit(0.5));
  term.resize(80, 25);
  ASSERT_TRUE(term.waitFor("Main Menu"));
  term.keys({"Escape"});
  EXPECT_EQ(term.waitExit(), 0);
}

TEST(UnknownTerminal, IsRefusedWithExitCodeOneAndTheProgramNamedOnce) {
  REQUIRE_E2E();
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  auto env = board.env();
  env["TERM"] = "no-such-terminal";
  TmuxTerminal term(Editor(), env);
  EXPECT_EQ(term.waitExit(), 1);
  // The whole first row is compared, not searched, so a second program name in front or more text
  // behind would fail.
  EXPECT_EQ(term.row(1), "cvfbedit: cannot use the terminal type \"no-such-terminal\"");
}

TEST(EightBitLocale, AByteWithTheMetaBitIsAltWithThatKeyAndKeysGoOnAfterIt) {
  REQUIRE_E2E();
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  auto env = board.env();
  env["TERM"] = "xterm-256color";
  env["LANG"] = "C";
  TmuxTerminal term(Editor(), env);
  ASSERT_TRUE(term.waitFor("Main Menu", 30));
  const std::string down = KeysOf("xterm-256color").down;
  term.sendBytes(down + "\r");
  ASSERT_TRUE(term.waitFor("[ESC]=Cancel Edit"));
  // 0xE5 is 0x65, the letter e, with the top bit 0x80 set. In the C locale the byte is no letter
  // of its own, so it is read as Alt with e.
  term.sendBytes("\xe5"); // Alt-E: the extended description
  ASSERT_TRUE(term.waitFor("Enter new description (blank line finishes edit)"));
  term.sendBytes("\r");
  ASSERT_TRUE(term.waitFor("[ESC]=Cancel Edit"));
  // The blank line has closed the extended description; its prompt must not come back before the
  // next key is tried.
  EXPECT_FALSE(term.waitFor("Enter new description", 0.3));
  const auto editor = AfterChange(term, {});
  EXPECT_NE(Press(term, editor, down), editor) << "Down after the meta byte";
  term.sendBytes("\x1b");
  ASSERT_TRUE(term.waitFor("Main Menu"));
  term.sendBytes("\x1b");
  EXPECT_EQ(term.waitExit(), 0);
}

TEST(SuspendedEditor, AfterAStopAndContinueTheKeypadModeIsBackAndKeysWork) {
  REQUIRE_E2E();
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  auto env = board.env();
  env["TERM"] = "xterm-256color";
  TmuxTerminal term(Editor(), env);
  ASSERT_TRUE(term.waitFor("Main Menu", 30));
  // tmux reports 1 while the terminal is in application cursor mode. Checking it before the stop
  // shows that the mode was on to begin with.
  ASSERT_EQ(term.format("#{keypad_cursor_flag}"), "1");
  term.signal(SIGTSTP);
  term.signal(SIGCONT);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The signals act on the program in its own time, so the flag is polled for up to five seconds.
  while (term.format("#{keypad_cursor_flag}") != "1" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(term.format("#{keypad_cursor_flag}"), "1");
  ASSERT_TRUE(term.waitFor("Main Menu"));
  const auto menu = AfterChange(term, {});
  // The entry's Down is ESC O B, the form sent in application mode, so the flag and the key are
  // tested together.
  ExpectMoved(menu, Press(term, menu, KeysOf("xterm-256color").down), kChangeRow, kEditRow,
              "Down after the stop");
  term.sendBytes("\x1b");
  EXPECT_EQ(term.waitExit(), 0);
  EXPECT_TRUE(term.restored());
}

} // namespace
} // namespace cvfb::e2e
