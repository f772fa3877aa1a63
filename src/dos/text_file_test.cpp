/*
 * Checks what each read of a DOS-style text reader returns and which error code stays behind. One
 * group of tests builds a TextReader straight on a string; the fixture group maps a scratch
 * directory as drive C and opens host files by DOS path. A read takes only part of the current
 * line, so tests call skipLine to reach the next one. A failed read returns zero, empty text or
 * blanks, the same as at the end of the data, so the error state has to be checked separately.
 */
#include "dos/scratch_dir.h"
#include "dos/text_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace cvfb::dos {
namespace {

using bbsdata::ScratchDir;

TEST(TextReaderTest, LineEndsAreCrCrLfOrBareLf) {
  TextReader reader("one\r\ntwo\rthree\nfour");
  std::vector<std::string> lines;
  for (int i = 0; i < 4; ++i) {
    lines.push_back(reader.readText(255));
    reader.skipLine();
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(reader.readText(255), "");
}

TEST(TextReaderTest, TextStopsAtCapacityAndSkipLineDropsTheRest) {
  // Three of the eight characters are taken; skipLine has to drop "defgh" with the line end, or
  // the next read would return it.
  TextReader reader("abcdefgh\r\nnext\r\n");
  EXPECT_EQ(reader.readText(3), "abc");
  reader.skipLine();
  EXPECT_EQ(reader.readText(10), "next");
}

TEST(TextReaderTest, CtrlZEndsAllReading) {
  // The literal is split because a \x escape takes in every hex digit after it: "\x1Acd" would be
  // one character, not Ctrl-Z and "cd".
  TextReader reader("ab\x1A"
                    "cd\r\n42\r\n");
  EXPECT_EQ(reader.readText(10), "ab");
  reader.skipLine();
  EXPECT_EQ(reader.readText(10), "");
  EXPECT_EQ(reader.readInteger(), 0);
  EXPECT_FALSE(reader.failed());
}

TEST(TextReaderTest, NumberSkipsEmptyLinesAndBlanks) {
  // Two empty lines, two spaces and a tab are passed before -17, which ends at the blank behind
  // it.
  TextReader reader("\r\n\r\n  \t-17 rest of line\r\n5\r\n");
  EXPECT_EQ(reader.readInteger(), -17);
  reader.skipLine();
  EXPECT_EQ(reader.readInteger(), 5);
}

TEST(TextReaderTest, NumberAtTheEndIsZeroWithoutError) {
  TextReader reader("  \r\n");
  EXPECT_EQ(reader.readInteger(), 0);
  EXPECT_EQ(reader.readReal(), 0.0);
  EXPECT_FALSE(reader.failed());
}

TEST(TextReaderTest, MalformedNumberFailsForGood) {
  // The whole run "12x" is judged, so its leading 12 is not returned; the sound 7 two lines down
  // is then out of reach.
  TextReader reader("12x\r\ntext\r\n7\r\n");
  EXPECT_EQ(reader.readInteger(), 0);
  EXPECT_EQ(reader.error(), kIoBadNumber);
  reader.skipLine();
  EXPECT_EQ(reader.readText(10), "");
  EXPECT_EQ(reader.readInteger(), 0);
  EXPECT_EQ(reader.readChars(3), "   ");
}

TEST(TextReaderTest, IntegerRuns) {
  struct Case {
    const char *run;
    int64_t value;
    bool ok;
  };
  // The negative range is one larger: 9223372036854775808 is accepted only behind a minus sign.
  for (const Case &c :
       {Case{"0", 0, true}, Case{"+12", 12, true}, Case{"-0", 0, true},
        Case{"9223372036854775807", INT64_MAX, true}, Case{"-9223372036854775808", INT64_MIN, true},
        Case{"9223372036854775808", 0, false}, Case{"-", 0, false}, Case{"+", 0, false},
        Case{"1.5", 0, false}, Case{"0x10", 0, false}, Case{"--1", 0, false}}) {
    TextReader reader(c.run);
    EXPECT_EQ(reader.readInteger(), c.value) << c.run;
    EXPECT_EQ(reader.failed(), !c.ok) << c.run;
  }
}

TEST(TextReaderTest, RealRuns) {
  struct Case {
    const char *run;
    double value;
    bool ok;
  };
  // 1e999 is beyond the range of a double and counts as an error, not as infinity.
  for (const Case &c : {Case{"1.5", 1.5, true}, Case{"-2", -2.0, true}, Case{"1e3", 1000.0, true},
                        Case{"1,5", 0, false}, Case{"abc", 0, false}, Case{"1e999", 0, false}}) {
    TextReader reader(c.run);
    EXPECT_EQ(reader.readReal(), c.value) << c.run;
    EXPECT_EQ(reader.failed(), !c.ok) << c.run;
  }
}

TEST(TextReaderTest, HugeLinesAndRunsAreHandled) {
  std::string line(1 << 20, 'x');
  TextReader texts(line + "\r\nafter\r\n");
  EXPECT_EQ(texts.readText(255).size(), 255u);
  texts.skipLine();
  EXPECT_EQ(texts.readText(255), "after");

  TextReader digits(std::string(1 << 20, '7') + "\r\n");
  EXPECT_EQ(digits.readInteger(), 0);
  EXPECT_TRUE(digits.failed());

  TextReader reals(std::string(1 << 20, '7') + "\r\n");
  EXPECT_EQ(reals.readReal(), 0.0);
  EXPECT_TRUE(reals.failed());
}

TEST(TextReaderTest, CharsTakeTheLineAndPadShortOnes) {
  // Padding comes from blanks, not from the next line: five characters of "abc" give two blanks.
  TextReader reader("abc\r\n" + std::string(120, 'z') + "\r\n");
  EXPECT_EQ(reader.readChars(5), "abc  ");
  reader.skipLine();
  EXPECT_EQ(reader.readChars(100), std::string(100, 'z'));
}

TEST(TextReaderTest, FailFromOutsideKeepsTheFirstCode) {
  TextReader reader("1\r\n");
  reader.fail(100);
  reader.fail(106);
  EXPECT_EQ(reader.error(), 100);
  EXPECT_EQ(reader.readInteger(), 0);
}

class TextFileTest : public ::testing::Test {
protected:
  // A fatal failure in SetUp keeps the test body from running without its directory.
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }

  Dos MakeDos() { return Dos(EnvironmentFromMap({{"CV_DRIVE_C", scratch_.str()}})); }

  ScratchDir scratch_;
};

TEST_F(TextFileTest, ReadsThroughADosPathCaseInsensitively) {
  scratch_.write("BBS/Stats.CVN", "hello\r\n 42 \r\n");
  Dos dos = MakeDos();
  TextFile file(dos);
  ASSERT_TRUE(file.open("C:\\bbs\\stats.cvn"));
  EXPECT_EQ(dos.lastIoResult, 0);
  EXPECT_EQ(file.readText(80), "hello");
  file.skipLine();
  EXPECT_EQ(file.readInteger(), 42);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(dos.lastIoResult, 0);
}

TEST_F(TextFileTest, CloseReportsTheFirstReadError) {
  scratch_.write("bad.txt", "x1\r\n");
  Dos dos = MakeDos();
  TextFile file(dos);
  ASSERT_TRUE(file.open("C:\\BAD.TXT"));
  EXPECT_EQ(file.readInteger(), 0);
  EXPECT_EQ(file.error(), kIoBadNumber);
  EXPECT_FALSE(file.close());
  EXPECT_EQ(dos.lastIoResult, kIoBadNumber);
}

TEST_F(TextFileTest, FilesThatCannotBeReadAreRefused) {
  std::filesystem::create_directories(scratch_.path() / "adir");
  // Opening a pipe for reading normally waits for a writer, so an open that did not refuse it
  // could hang the test.
  ASSERT_EQ(mkfifo((scratch_.path() / "pipe").c_str(), 0600), 0);
  { std::ofstream big(scratch_.path() / "big.txt"); }
  // Setting the length puts the file one byte over the limit without writing its contents.
  std::filesystem::resize_file(scratch_.path() / "big.txt", TextFile::kMaxSize + 1);
  for (const char *path : {"C:\\MISSING.TXT", "C:\\ADIR", "C:\\PIPE", "C:\\BIG.TXT", "Q:\\X.TXT",
                           "C:\\MISSING\\X.TXT"}) {
    SCOPED_TRACE(path);
    // A new Dos for each path, so that no result code is left over from the path before.
    Dos dos = MakeDos();
    TextFile file(dos);
    EXPECT_FALSE(file.open(path));
    EXPECT_NE(dos.lastIoResult, 0);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.readText(10), "");
    EXPECT_FALSE(file.close());
    // Closing a file that was not opened sets its own code in place of the one open left.
    EXPECT_EQ(dos.lastIoResult, kIoFileNotOpen);
  }
}

} // namespace
} // namespace cvfb::dos
