// What the terminal sends that is not an ordinary key, through the real program: bytes that are
// not valid in the locale's encoding, mouse reports of a form the terminal's description does
// not name, letters of an 8-bit locale; and the colours a direct-colour terminal shows.
#include "e2e_support.h"

#include "filebase/records.h"
#include "tui/direct_colour_terminfo_test_support.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace cvfb::e2e {
namespace {

namespace fs = std::filesystem;
using filebase::FileIndexRecord;
using filebase::FileInfoRecord;

std::string ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <typename Record> std::vector<Record> Records(const std::string &bytes) {
  std::vector<Record> out(bytes.size() / sizeof(Record));
  if (!out.empty())
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Record));
  return out;
}

// The one-line descriptions of area 1, in the order of its files.
std::vector<std::string> Descriptions(const SampleBoard &board) {
  const std::string data = board.host("c/BBS/DATA/");
  const auto index = Records<FileIndexRecord>(ReadBytes(data + "1.idx"));
  const auto info = Records<FileInfoRecord>(ReadBytes(data + "1.cvn"));
  std::vector<std::string> out;
  for (const FileIndexRecord &entry : index) {
    const auto at = static_cast<std::size_t>(entry.infoRecordNo.get());
    out.push_back(at < info.size() ? info[at].description.get() : std::string());
  }
  return out;
}

// The descriptions that differ from `before`, in file order.
std::vector<std::string> Changed(const std::vector<std::string> &before,
                                 const std::vector<std::string> &after) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < after.size(); ++i)
    if (i >= before.size() || before[i] != after[i])
      out.push_back(after[i]);
  return out;
}

std::string Joined(const std::vector<std::string> &texts) {
  std::string out;
  for (const std::string &t : texts)
    out += "\"" + t + "\" ";
  return out.empty() ? "(none)" : out;
}

constexpr const char *kDown = "\x1bOB"; // xterm-256color's Down in application mode
constexpr const char *kStatistics = "[ESC]=Cancel Edit";

// Types `bytes` in the file statistics editor, where a character opens the field editor on the
// highlighted description and Enter stores it; `stored` is what the descriptions then hold.
struct FieldCase {
  const char *name;
  const char *lang;
  std::string bytes;
  std::vector<std::string> stored;
};

void PrintTo(const FieldCase &c, std::ostream *os) { *os << c.name; }

class TypedIntoTheStatisticsEditor : public ::testing::TestWithParam<FieldCase> {};

TEST_P(TypedIntoTheStatisticsEditor, WhatIsStoredIsWhatWasTyped) {
  REQUIRE_E2E();
  const FieldCase &c = GetParam();
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  const auto before = Descriptions(board);
  auto env = board.env();
  env["TERM"] = "xterm-256color";
  env["LANG"] = c.lang;
  TmuxTerminal term(Editor(), env);
  ASSERT_TRUE(term.waitFor("Main Menu", 30));
  term.sendBytes(std::string(kDown) + "\r");
  ASSERT_TRUE(term.waitFor(kStatistics));
  term.sendBytes(c.bytes);
  ASSERT_FALSE(c.stored.empty());
  EXPECT_TRUE(term.waitFor(c.stored.back())) << "the last text typed is not shown";
  // Esc closes the editor, Esc at the main menu leaves: both keys arrive after all the above.
  term.sendBytes("\x1b");
  ASSERT_TRUE(term.waitFor("Main Menu"));
  term.sendBytes("\x1b");
  EXPECT_EQ(term.waitExit(), 0);
  EXPECT_EQ(Joined(Changed(before, Descriptions(board))), Joined(c.stored));
}

const FieldCase kFieldCases[] = {
    // A byte that is not UTF-8 (é from a Latin-1 terminal, line noise) is dropped, and the
    // key after it is read at once.
    {"LoneE9InAField",
     "C.UTF-8",
     "Abc\xE9"
     "def\r",
     {"Abcdef"}},
    {"LoneC3InAField",
     "C.UTF-8",
     "Ab\xC3"
     "cd\r",
     {"Abcd"}},
    {"ByteFFOpeningTheField",
     "C.UTF-8",
     "\xFF"
     "Xyz\r",
     {"Xyz"}},
    {"LoneE9ThenDownInTheList", "C.UTF-8", std::string("\xE9") + kDown + "Second\r", {"Second"}},
    // Mouse reports never become text, in the form the description names (SGR) or not (X10).
    {"X10ReportInAField", "C.UTF-8", "Mouse\x1b[M #% end\r", {"Mouse end"}},
    {"SgrReportInAField", "C.UTF-8", "Mouse\x1b[<0;3;5M end\r", {"Mouse end"}},
    {"X10ReleaseInAField", "C.UTF-8", "Mouse\x1b[M##% end\r", {"Mouse end"}},
};

INSTANTIATE_TEST_SUITE_P(Table, TypedIntoTheStatisticsEditor, ::testing::ValuesIn(kFieldCases),
                         [](const auto &info) { return std::string(info.param.name); });

// An invalid byte, then a key that must act, at each kind of place input is read.
struct PlaceCase {
  const char *name;
  int rows;
  std::string reach;      // bytes that lead there from the start
  const char *reachedBy;  // text shown there only, which the key takes away
  std::string bytes;      // the invalid byte and the key
  const char *shownAfter; // text the key shows; null: the key closes the place, or ends the program
  int exitCode;
};

// Waits until the text shows nowhere on the screen; false after `seconds`.
bool WaitGone(const TmuxTerminal &term, const std::string &text, double seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (term.waitFor(text, 0)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  return true;
}

void PrintTo(const PlaceCase &c, std::ostream *os) { *os << c.name; }

class InvalidByteThenKey : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(InvalidByteThenKey, TheKeyActsAtOnce) {
  REQUIRE_E2E();
  const PlaceCase &c = GetParam();
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  auto env = board.env();
  env["TERM"] = "xterm-256color";
  TmuxTerminal term(Editor(), env, 80, c.rows);
  ASSERT_TRUE(term.waitFor(c.rows < 25 ? "Please enlarge the terminal" : "Main Menu", 30));
  if (!c.reach.empty()) {
    term.sendBytes(c.reach);
    ASSERT_TRUE(term.waitFor(c.reachedBy));
  }
  term.sendBytes(c.bytes);
  if (c.shownAfter != nullptr) {
    ASSERT_TRUE(term.waitFor(c.shownAfter)) << "the key after the byte did not act";
    term.sendBytes("\x1b");
    ASSERT_TRUE(term.waitFor("Main Menu"));
    term.sendBytes("\x1b");
  } else if (!c.reach.empty()) {
    ASSERT_TRUE(WaitGone(term, c.reachedBy)) << "the key after the byte did not close it";
    // One Esc more leaves from the main menu: had the first been lost, it would only close.
    term.sendBytes("\x1b");
  }
  EXPECT_EQ(term.waitExit(), c.exitCode);
  EXPECT_TRUE(term.restored());
}

const PlaceCase kPlaceCases[] = {
    {"MainMenuEsc", 25, "", "", "\xE9\x1b", nullptr, 0},
    {"MainMenuDownAndEnter", 25, "", "", std::string("\xE9") + kDown + "\xC3\r", kStatistics, 0},
    {"AreaChooserEsc", 25, "\r", "[ESC] to abort switch", "\xE9\x1b", nullptr, 0},
    {"AddFilesDialogEsc", 25, std::string(kDown) + kDown + "\r",
     "Enter drive/directory to move files from", "\xFF\x1b", nullptr, 0},
    {"TooSmallMessageEsc", 24, "", "", "\xE9\x1b", nullptr, 3},
    {"TooSmallMessageCtrlC", 24, "", "", "\xC3\x03", nullptr, 3},
};

INSTANTIATE_TEST_SUITE_P(Places, InvalidByteThenKey, ::testing::ValuesIn(kPlaceCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MouseReports, AnX10PressOnAMenuItemChoosesIt) {
  REQUIRE_E2E();
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  auto env = board.env();
  env["TERM"] = "xterm-256color"; // its kmous is the SGR form
  TmuxTerminal term(Editor(), env);
  ASSERT_TRUE(term.waitFor("Main Menu", 30));
  // A press of the left button on column 40 of row 15, Quit: each value as 32 + it.
  term.sendBytes(std::string("\x1b[M") + char(32 + 0) + char(32 + 40) + char(32 + 15));
  EXPECT_EQ(term.waitExit(), 0);
  EXPECT_TRUE(term.restored());
}

// A locale with 8-bit letters, built for the test in a directory of its own.
class Latin1Locale {
public:
  explicit Latin1Locale(const std::string &dir) : dir_(dir + "/locales") {
    fs::create_directories(dir_);
    const std::string command =
        "localedef -c -i en_US -f ISO-8859-1 '" + dir_ + "/" + kName + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    ok_ = fs::exists(dir_ + "/" + kName + "/LC_CTYPE");
  }
  bool ok() const { return ok_; }
  const std::string &dir() const { return dir_; }
  static constexpr const char *kName = "en_US.ISO-8859-1";

private:
  std::string dir_;
  bool ok_ = false;
};

TEST(EightBitLetters, InALatin1LocaleAccentedLettersAreLettersNeverAltKeys) {
  REQUIRE_E2E();
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  if (std::system("localedef --help >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "localedef is not installed: no ISO-8859-1 locale can be built";
  const Latin1Locale locale(board.host(""));
  if (!locale.ok())
    GTEST_SKIP() << "localedef could not build " << Latin1Locale::kName
                 << " (the en_US source or the ISO-8859-1 charmap is missing)";
  const auto before = Descriptions(board);
  auto env = board.env();
  env["TERM"] = "xterm-256color";
  env["LANG"] = Latin1Locale::kName;
  env["LOCPATH"] = locale.dir();
  TmuxTerminal term(Editor(), env);
  ASSERT_TRUE(term.waitFor("Main Menu", 30));
  term.sendBytes(std::string(kDown) + "\r");
  ASSERT_TRUE(term.waitFor(kStatistics));
  // å in the list is a letter (meta-e would be Alt-E, the extended description): it opens the
  // field editor, which refuses it, and the text typed after it is the description.
  term.sendBytes("\xE5");
  term.sendBytes("Good\r");
  ASSERT_TRUE(term.waitFor("Good"));
  // é in a field (meta-i would be Alt-I) is refused as any letter beyond ASCII is.
  term.sendBytes("Caf\xE9s\r");
  ASSERT_TRUE(term.waitFor("Cafs"));
  EXPECT_FALSE(term.waitFor("Enter new description", 0.3)) << "an extended description opened";
  term.sendBytes("\x1b");
  ASSERT_TRUE(term.waitFor("Main Menu"));
  term.sendBytes("\x1b");
  EXPECT_EQ(term.waitExit(), 0);
  EXPECT_EQ(Joined(Changed(before, Descriptions(board))), Joined({"Good", "Cafs"}));
}

// The colours of the desktop (white on black, as the banner) and of the main menu's frame
// (light red on black) as the terminal shows them.
struct ColourCase {
  const char *name;
  const char *term;
  bool noColor;
  int white, lightRed, black; // as SeenCell reads them
};

void PrintTo(const ColourCase &c, std::ostream *os) { *os << c.name; }

class ProgramColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ProgramColours, DesktopAndFrameShowThePcColours) {
  REQUIRE_E2E();
  const ColourCase &c = GetParam();
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  auto env = board.env();
  env["TERM"] = c.term;
  if (c.noColor)
    env["NO_COLOR"] = "1";
  std::optional<tui::DirectColourTerminfo> made;
  if (std::string(c.term) == "xterm-direct" &&
      std::system("infocmp xterm-direct >/dev/null 2>&1") != 0) {
    made.emplace();
    if (!made->ok())
      GTEST_SKIP() << "no terminfo entry for xterm-direct, and tic could not make one";
    env["TERMINFO"] = made->dir();
  }
  TmuxTerminal term(Editor(), env);
  ASSERT_TRUE(term.waitFor("Main Menu", 30));
  const auto seen = term.seen();
  ASSERT_GE(seen.size(), 8u);
  ASSERT_FALSE(seen[0].empty());
  const SeenCell desktop = seen[0][0];
  EXPECT_EQ(desktop.fg, c.white) << "desktop " << desktop.ch;
  EXPECT_EQ(desktop.bg, c.black);
  const std::string frameRow = TextOf(seen[7]);
  SeenCell corner;
  for (const SeenCell &cell : seen[7])
    if (cell.ch == "┌") {
      corner = cell;
      break;
    }
  ASSERT_EQ(corner.ch, "┌") << frameRow;
  EXPECT_EQ(corner.fg, c.lightRed) << frameRow;
  EXPECT_EQ(corner.bg, c.black);
  term.sendBytes("\x1b");
  EXPECT_EQ(term.waitExit(), 0);
}

const ColourCase kColourCases[] = {
    {"xterm_direct", "xterm-direct", false, kRgbColour | 0xFFFFFF, kRgbColour | 0xFF5555, 0},
    {"xterm_256color", "xterm-256color", false, 15, 9, 0},
    {"xterm", "xterm", false, 7, 1, 0}, // eight colours: bright is bold
    {"NO_COLOR", "xterm-256color", true, -1, -1, -1},
};

INSTANTIATE_TEST_SUITE_P(Terminals, ProgramColours, ::testing::ValuesIn(kColourCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace cvfb::e2e
