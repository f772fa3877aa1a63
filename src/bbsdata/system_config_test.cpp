/*
 * Checks how the text lines of a configuration file become a SystemConfig, and how the home
 * directory holding that file is found and read. The parser tests run in memory: GoodLines builds
 * one valid file, WithLine and FirstLines alter it, and Parse feeds the bytes to the parser. The
 * table from Cases pairs such altered files with checks on the values and the read error. The
 * HomeDirTest tests use real files in a scratch directory that serves as drive C, and pass through
 * FindHomeDir, ReadSystemConfig or both.
 */
#include "dos/scratch_dir.h"
#include "bbsdata/system_config.h"
#include "dos/dos.h"

#include <gtest/gtest.h>

#include <functional>

namespace cvfb::bbsdata {
namespace {

// The 53 lines of a well-formed configuration and two address lines behind them. Line k is
// lines[k - 1].
std::vector<std::string> GoodLines() {
  std::vector<std::string> lines = {
      "Harbor Light BBS",   "Pat Doe", "Springfield", "555-0100", "555-0101",
      "Welcome aboard",     "v2.1",    "123",         "100000",   std::string(100, 'a'),
      std::string(100, 'b')};
  for (const char *value : {"1", "2", "3", "12", "5", "6", "7", "8"}) {
    lines.push_back(value);
  }
  lines.push_back("1.5");
  for (int item = 1; item <= 21; ++item) {
    lines.push_back(item == 12 ? "250" : std::to_string(item * 10));
  }
  // Outside the 16-bit range, so a longValue read at that width would not come back as -70000.
  lines.push_back("-70000");
  lines.push_back("Text sixty A");
  lines.push_back("Text sixty B");
  for (const char *dir : {"C:\\BBS\\MSG\\", "C:\\BBS\\DOOR\\", "C:\\BBS\\DATA\\", "C:\\BBS\\",
                          "C:\\BBS\\TEMP\\", "C:\\BBS\\LOG\\"}) {
    lines.push_back(dir);
  }
  lines.push_back("10100000000000000000000000000001");
  lines.push_back("0000");
  lines.push_back("11");
  lines.push_back("1:234/56");
  lines.push_back("1:234/56.7");
  return lines;
}

std::string Join(const std::vector<std::string> &lines, const std::string &end = "\r\n") {
  std::string text;
  for (const std::string &line : lines) {
    text += line + end;
  }
  return text;
}

// Runs the parser over bytes in memory. The reader holds the error, so it must be fetched after
// parsing and before the reader goes out of scope; callers that pass no pointer ignore it.
SystemConfig Parse(const std::string &bytes, uint16_t *error = nullptr) {
  dos::TextReader reader(bytes);
  SystemConfig config;
  ParseSystemConfig(reader, config);
  if (error != nullptr) {
    *error = reader.error();
  }
  return config;
}

TEST(ParseSystemConfigTest, WellFormedFile) {
  // Starts nonzero so that the 0 expected below must have come from the reader.
  uint16_t error = 1;
  const SystemConfig config = Parse(Join(GoodLines()), &error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(config.text1, "Harbor Light BBS");
  EXPECT_EQ(config.text7, "v2.1");
  EXPECT_EQ(config.number1, 123);
  EXPECT_EQ(config.number2, 100000);
  EXPECT_EQ(config.chars1, std::string(100, 'a'));
  EXPECT_EQ(config.chars2, std::string(100, 'b'));
  EXPECT_EQ(config.byteValues, (std::array<uint8_t, 8>{1, 2, 3, 12, 5, 6, 7, 8}));
  EXPECT_EQ(config.AreaCount(), 12);
  EXPECT_EQ(config.realValue, 1.5);
  EXPECT_EQ(config.wordValues[0], 10);
  EXPECT_EQ(config.wordValues[20], 210);
  EXPECT_EQ(config.UserCount(), 250);
  EXPECT_EQ(config.longValue, -70000);
  EXPECT_EQ(config.text60b, "Text sixty B");
  EXPECT_EQ(config.dirs[0], "C:\\BBS\\MSG\\");
  EXPECT_EQ(config.DataDir(), "C:\\BBS\\DATA\\");
  EXPECT_EQ(config.UserDir(), "C:\\BBS\\");
  EXPECT_EQ(config.dirs[5], "C:\\BBS\\LOG\\");
  EXPECT_TRUE(config.flags1[0]);
  EXPECT_FALSE(config.flags1[1]);
  EXPECT_TRUE(config.flags1[2]);
  EXPECT_TRUE(config.flags1[31]);
  EXPECT_EQ(config.flags2, (std::array<bool, 32>{}));
  EXPECT_TRUE(config.flags3[0] && config.flags3[1] && !config.flags3[2]);
}

// One change to the good file and what it must give.
struct ConfigCase {
  const char *name;
  // A function rather than a string, so each input is built only when its case runs, including the
  // one with a million digits.
  std::function<std::string()> bytes;
  std::function<void(const SystemConfig &, uint16_t error)> check;
};

// `line` counts from 1 and must lie within the 55 good lines; `value` comes without a line end,
// since Join adds it.
std::string WithLine(int line, const std::string &value) {
  std::vector<std::string> lines = GoodLines();
  lines[line - 1] = value;
  return Join(lines);
}

// Cuts after whole lines, each still with its line end. A count above 55 would append empty lines
// instead.
std::string FirstLines(std::size_t count) {
  std::vector<std::string> lines = GoodLines();
  lines.resize(count);
  return Join(lines);
}

const std::vector<ConfigCase> &Cases() {
  static const std::vector<ConfigCase> cases = {
      {"AreaCountKeepsItsLowEightBits", [] { return WithLine(15, "300"); },
       [](const SystemConfig &c, uint16_t e) {
         // 300 is 256 + 44, so the low byte is 44. Overflow is no read error.
         EXPECT_EQ(c.AreaCount(), 44);
         EXPECT_EQ(e, 0);
       }},
      {"SixteenBitFieldKeepsItsLowBits", [] { return WithLine(8, "70000"); },
       [](const SystemConfig &c, uint16_t e) {
         // 70000 - 65536 = 4464, again without an error.
         EXPECT_EQ(c.number1, 4464);
         EXPECT_EQ(e, 0);
       }},
      {"NegativeIntoAByteKeepsTheLowBits", [] { return WithLine(15, "-1"); },
       [](const SystemConfig &c, uint16_t) { EXPECT_EQ(c.AreaCount(), 255); }},
      {"EmptyLine8ShiftsEveryValueAndFailsOnLine10", [] { return WithLine(8, ""); },
       [](const SystemConfig &c, uint16_t e) {
         EXPECT_EQ(c.number1, static_cast<int16_t>(100000));
         EXPECT_EQ(c.number2, 0);
         EXPECT_EQ(c.chars1, std::string(100, ' '));
         EXPECT_EQ(c.AreaCount(), 0);
         EXPECT_EQ(c.UserCount(), 0);
         EXPECT_EQ(c.DataDir(), "");
         EXPECT_EQ(e, dos::kIoBadNumber);
       }},
      {"BadNumberEmptiesEverythingAfterIt", [] { return WithLine(13, "12abc"); },
       [](const SystemConfig &c, uint16_t e) {
         EXPECT_EQ(c.byteValues[0], 1);
         EXPECT_EQ(c.byteValues[1], 0);
         EXPECT_EQ(c.AreaCount(), 0);
         EXPECT_EQ(c.text60a, "");
         EXPECT_EQ(c.UserDir(), "");
         EXPECT_EQ(c.flags1, (std::array<bool, 32>{}));
         EXPECT_EQ(e, dos::kIoBadNumber);
       }},
      {"BadRealNumberIsAReadError", [] { return WithLine(20, "1,5"); },
       [](const SystemConfig &c, uint16_t e) {
         EXPECT_EQ(c.AreaCount(), 12);
         EXPECT_EQ(c.UserCount(), 0);
         EXPECT_EQ(e, dos::kIoBadNumber);
       }},
      {"CtrlZEndsTheFile",
       [] {
         const std::vector<std::string> lines = GoodLines();
         return FirstLines(20) + "\x1A" + Join({lines.begin() + 20, lines.end()});
       },
       [](const SystemConfig &c, uint16_t e) {
         EXPECT_EQ(c.AreaCount(), 12);
         EXPECT_EQ(c.realValue, 1.5);
         EXPECT_EQ(c.UserCount(), 0);
         EXPECT_EQ(c.DataDir(), "");
         EXPECT_EQ(e, 0);
       }},
      {"ShortFileLeavesTheRestEmpty", [] { return FirstLines(15); },
       [](const SystemConfig &c, uint16_t e) {
         EXPECT_EQ(c.AreaCount(), 12);
         EXPECT_EQ(c.byteValues[4], 0);
         EXPECT_EQ(c.UserCount(), 0);
         EXPECT_EQ(c.UserDir(), "");
         EXPECT_EQ(e, 0);
       }},
      {"EmptyFile", [] { return std::string(); },
       [](const SystemConfig &c, uint16_t e) {
         EXPECT_EQ(c.AreaCount(), 0);
         EXPECT_EQ(c.text1, "");
         EXPECT_EQ(e, 0);
       }},
      {"LongDirectoryLineKeepsItsFirst255",
       [] { return WithLine(47, std::string(255, 'd') + std::string(45, 'x')); },
       [](const SystemConfig &c, uint16_t) {
         EXPECT_EQ(c.DataDir(), std::string(255, 'd'));
         EXPECT_EQ(c.UserDir(), "C:\\BBS\\");
       }},
      {"LongTextLineIsCutAtItsCapacity", [] { return WithLine(7, "0123456789ABCDEF"); },
       [](const SystemConfig &c, uint16_t) {
         EXPECT_EQ(c.text7, "0123456789");
         EXPECT_EQ(c.number1, 123);
       }},
      {"BareLineFeedsEndLinesToo", [] { return Join(GoodLines(), "\n"); },
       [](const SystemConfig &c, uint16_t e) {
         EXPECT_EQ(c.AreaCount(), 12);
         EXPECT_EQ(c.UserCount(), 250);
         EXPECT_EQ(c.DataDir(), "C:\\BBS\\DATA\\");
         EXPECT_EQ(e, 0);
       }},
      {"AddressLinesAfterLine53ChangeNothing",
       [] {
         std::string tail;
         // Long enough, with control characters in it, to show that a tail of any such content
         // leaves both the values and the error alone.
         for (int i = 0; i < 2000; ++i) {
           tail += "garbage ! 1:2/3 \x01\x02\r\n";
         }
         return FirstLines(53) + tail;
       },
       [](const SystemConfig &c, uint16_t e) {
         EXPECT_EQ(c.flags3[1], true);
         EXPECT_EQ(c.AreaCount(), 12);
         EXPECT_EQ(e, 0);
       }},
      {"NumberAfterBlanksAndWithTrailingText", [] { return WithLine(15, "  \t 9 areas"); },
       [](const SystemConfig &c, uint16_t e) {
         EXPECT_EQ(c.AreaCount(), 9);
         EXPECT_EQ(c.byteValues[4], 5);
         EXPECT_EQ(e, 0);
       }},
      {"NumberTooLongForAnyField", [] { return WithLine(15, std::string(1 << 20, '9')); },
       [](const SystemConfig &c, uint16_t e) {
         // Over a million digits count as a bad number, not as a value to cut down to its low
         // bits.
         EXPECT_EQ(c.AreaCount(), 0);
         EXPECT_EQ(e, dos::kIoBadNumber);
       }},
      {"FlagLinesReadOnlyTheDigitOne", [] { return WithLine(51, "1x1 1Y"); },
       [](const SystemConfig &c, uint16_t) {
         // Flags go by position: characters 0, 2 and 4 are '1', while 'x', the blank and 'Y' give
         // false without moving the later flags.
         EXPECT_EQ(c.flags1[0], true);
         EXPECT_EQ(c.flags1[1], false);
         EXPECT_EQ(c.flags1[2], true);
         EXPECT_EQ(c.flags1[3], false);
         EXPECT_EQ(c.flags1[4], true);
         EXPECT_EQ(c.flags1[5], false);
         EXPECT_EQ(c.flags1[31], false);
       }},
  };
  return cases;
}

TEST(ParseSystemConfigTest, Cases) {
  // All cases share one test, so the trace is what names the failing case; the checks use EXPECT,
  // which lets the remaining cases run.
  for (const ConfigCase &c : Cases()) {
    SCOPED_TRACE(c.name);
    uint16_t error = 0;
    const SystemConfig config = Parse(c.bytes(), &error);
    c.check(config, error);
  }
}

class HomeDirTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }

  // Maps drive C to the subdirectory \"c\" of the scratch directory and adds the variables given.
  // No other drive is mapped here, which the Q: case relies on.
  dos::Dos DosWith(std::map<std::string, std::string> vars) {
    vars["CV_DRIVE_C"] = (scratch_.path() / "c").string();
    std::filesystem::create_directories(scratch_.path() / "c");
    return dos::Dos(dos::EnvironmentFromMap(std::move(vars)));
  }

  ScratchDir scratch_;
};

TEST_F(HomeDirTest, MissingOrEmptyVariableGivesSix) {
  // An unset CV and an empty one must give the same exit code and leave the output string alone.
  for (const auto &vars :
       {std::map<std::string, std::string>{}, std::map<std::string, std::string>{{"CV", ""}}}) {
    dos::Dos dos = DosWith(vars);
    std::string home = "untouched";
    EXPECT_EQ(FindHomeDir(dos, home), kExitNoHomeVariable);
    EXPECT_EQ(home, "untouched");
  }
}

TEST_F(HomeDirTest, HomeWithoutConfigurationGivesSeven) {
  scratch_.write("c/BBS/other.txt", "x");
  // In turn: a directory without the configuration file, a directory that does not exist, and a
  // drive that is not mapped.
  for (const char *cv : {"C:\\BBS", "C:\\NOWHERE", "Q:\\BBS"}) {
    dos::Dos dos = DosWith({{"CV", cv}});
    std::string home;
    EXPECT_EQ(FindHomeDir(dos, home), kExitNoConfigInHome) << cv;
  }
}

TEST_F(HomeDirTest, DirectoryGetsItsBackslashAndBecomesCurrent) {
  scratch_.write("c/BBS/bbsstats.cvn", "x\r\n");
  for (const char *cv : {"C:\\BBS", "C:\\BBS\\", "c:\\bbs"}) {
    dos::Dos dos = DosWith({{"CV", cv}});
    std::string home;
    ASSERT_EQ(FindHomeDir(dos, home), 0) << cv;
    // The home keeps the spelling of the variable, \"c:\\bbs\" included, and gains a backslash
    // only if it lacks one.
    EXPECT_EQ(home, std::string(cv) + (std::string(cv).back() == '\\' ? "" : "\\"));
    // Six characters, as in \"C:\\BBS\": the current directory carries no trailing backslash. Its
    // case is left open here.
    EXPECT_EQ(dos.currentDir().size(), 6u);
    EXPECT_TRUE(dos.exists("bbsstats.cvn"));
  }
  dos::Dos dos = DosWith({{"CV", "C:\\BBS"}});
  std::string home;
  ASSERT_EQ(FindHomeDir(dos, home), 0);
  EXPECT_EQ(home, "C:\\BBS\\");
  EXPECT_EQ(dos.currentDir(), "C:\\BBS");
}

TEST_F(HomeDirTest, BareDriveLooksInThatDrivesCurrentDirectory) {
  scratch_.write("c/bbsstats.cvn", "x\r\n");
  dos::Dos dos = DosWith({{"CV", "C:"}});
  std::string home;
  ASSERT_EQ(FindHomeDir(dos, home), 0);
  // No backslash is added after a bare drive: \"C:\" plus a file name means the drive's current
  // directory, while \"C:\\\" would always mean its root.
  EXPECT_EQ(home, "C:");
  EXPECT_EQ(dos.currentDir(), "C:\\");
}

TEST_F(HomeDirTest, ReadSystemConfigFillsTheConfiguration) {
  scratch_.write("c/BBS/bbsstats.cvn", Join(GoodLines()));
  dos::Dos dos = DosWith({{"CV", "C:\\BBS"}});
  std::string home;
  ASSERT_EQ(FindHomeDir(dos, home), 0);
  SystemConfig config;
  // A stale code that a successful read must replace with 0.
  dos.lastIoResult = 77;
  ASSERT_TRUE(ReadSystemConfig(dos, home, config));
  EXPECT_EQ(dos.lastIoResult, 0);
  EXPECT_EQ(config.AreaCount(), 12);
  EXPECT_EQ(config.UserCount(), 250);
}

TEST_F(HomeDirTest, ReadSystemConfigReportsABadNumberButGoesOn) {
  scratch_.write("c/BBS/bbsstats.cvn", WithLine(15, "many"));
  dos::Dos dos = DosWith({});
  SystemConfig config;
  ASSERT_TRUE(ReadSystemConfig(dos, "C:\\BBS\\", config));
  EXPECT_EQ(dos.lastIoResult, dos::kIoBadNumber);
  EXPECT_EQ(config.AreaCount(), 0);
  EXPECT_EQ(config.byteValues[2], 3);
}

TEST_F(HomeDirTest, ReadSystemConfigFailsWhenTheFileCannotBeOpened) {
  // A directory bearing the file's name exists but cannot be opened as a file; C:\\BBS is not
  // there at all. Both must fail without touching the caller's configuration.
  std::filesystem::create_directories(scratch_.path() / "c/DIR/bbsstats.cvn");
  for (const char *home : {"C:\\BBS\\", "C:\\DIR\\"}) {
    dos::Dos dos = DosWith({});
    SystemConfig config;
    config.text1 = "kept";
    EXPECT_FALSE(ReadSystemConfig(dos, home, config)) << home;
    EXPECT_NE(dos.lastIoResult, 0);
    EXPECT_EQ(config.text1, "kept");
  }
}

} // namespace
} // namespace cvfb::bbsdata
