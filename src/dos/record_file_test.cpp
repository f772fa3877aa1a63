/*
 * Checks record files through the bytes they leave on the host and the code left in lastIoResult.
 * Records are four equal letters, so a misplaced or partial one shows at once in the file's text.
 * Files are named by drive D, mapped to the temporary directory, or relative to the current
 * directory set before each test.
 */
#include "dos/dos.h"
#include "dos/dos_test_support.h"

#include <array>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace cvfb::dos {
namespace {

namespace fs = std::filesystem;
using testing::ReadHostFile;
using testing::TempDir;
using testing::WriteHostFile;

using Rec = std::array<char, 4>;

class RecordFileTest : public ::testing::Test {
protected:
  void SetUp() override { dos.changeDir(dir.path()); }
  Rec rec(char c) { return {c, c, c, c}; }

  // Declared before dos, whose initializer already needs the directory's path.
  TempDir dir;
  Dos dos{EnvironmentFromMap({{"CV_DRIVE_D", dir.path()}})};
};

TEST_F(RecordFileTest, AppendCountAndReadMany) {
  RecordFile f(dos, 4);
  ASSERT_TRUE(f.create("D:\\R.DAT"));
  for (char c : {'a', 'b', 'c'})
    ASSERT_TRUE(f.append(rec(c).data()));
  EXPECT_EQ(f.count(), 3);
  // The last append ended at byte 12, so it was record 12 / 4 - 1 = 2 and the position is one past
  // it.
  EXPECT_EQ(f.position(), 3);

  std::array<Rec, 5> page;
  page.fill(rec('.'));
  EXPECT_EQ(f.readMany(1, 2, page.data()), 2);
  EXPECT_EQ(dos.lastIoResult, kIoOk);
  EXPECT_EQ(page[0], rec('b'));
  EXPECT_EQ(page[1], rec('c'));
  // The slots past those asked for keep their filler, which shows that no more than two records
  // were copied.
  EXPECT_EQ(page[2], rec('.'));

  page.fill(rec('.'));
  // Five are asked for and three exist: the three are still delivered, but the short count is
  // reported as a read fault.
  EXPECT_EQ(f.readMany(0, 5, page.data()), 3);
  EXPECT_EQ(dos.lastIoResult, kIoReadFault);
  EXPECT_EQ(page[2], rec('c'));
  EXPECT_EQ(page[3], rec('.'));
  // readMany reads at an offset of its own and leaves the position where the appends put it.
  EXPECT_EQ(f.position(), 3);
  ASSERT_TRUE(f.close());
  EXPECT_EQ(ReadHostFile(dir / "R.DAT"), "aaaabbbbcccc");
}

TEST_F(RecordFileTest, WriteAtPositionAndSeekBounds) {
  WriteHostFile(dir / "r.dat", "aaaabbbbcccc");
  RecordFile f(dos, 4);
  ASSERT_TRUE(f.openExisting("R.DAT"));
  ASSERT_TRUE(f.seek(1));
  ASSERT_TRUE(f.write(rec('x').data()));
  // Three records allow seeks to 0 through 3, where 3 is the place for a new record. The refused
  // seek leaves the position at 2, where the write put it.
  EXPECT_FALSE(f.seek(4));
  EXPECT_EQ(dos.lastIoResult, kIoReadFault);
  EXPECT_EQ(f.position(), 2);
  ASSERT_TRUE(f.seek(3));
  EXPECT_TRUE(f.eof());
  ASSERT_TRUE(f.write(rec('d').data()));
  ASSERT_TRUE(f.sync());
  ASSERT_TRUE(f.close());
  EXPECT_EQ(ReadHostFile(dir / "r.dat"), "aaaaxxxxccccdddd");
}

TEST_F(RecordFileTest, ReadOnlyOpenReadsAndRefusesWrites) {
  WriteHostFile(dir / "R.DAT", "aaaabbbb");
  fs::permissions(dir / "R.DAT", fs::perms::owner_read, fs::perm_options::replace);
  RecordFile f(dos, 4);
  ASSERT_TRUE(f.openReadOnly("R.DAT"));
  Rec r = rec('.');
  ASSERT_TRUE(f.read(r.data()));
  EXPECT_EQ(r, rec('a'));
  // The position is 1, so the write is aimed at bytes 4 to 7. The read-only descriptor refuses it
  // whatever the user's rights, and as it would not have passed the end, nothing is cut off
  // either.
  EXPECT_FALSE(f.write(rec('x').data()));
  EXPECT_NE(dos.lastIoResult, kIoOk);
  ASSERT_TRUE(f.close());
  EXPECT_EQ(ReadHostFile(dir / "R.DAT"), "aaaabbbb");
  EXPECT_FALSE(f.openReadOnly("MISSING.DAT"));
}

TEST_F(RecordFileTest, ShortReadFailsAndLeavesTheBufferUntouched) {
  WriteHostFile(dir / "R.DAT", "aaaabb");
  RecordFile f(dos, 4);
  ASSERT_TRUE(f.openExisting("R.DAT"));
  // Six bytes hold one whole record, 6 / 4 = 1; the two left over are not counted.
  EXPECT_EQ(f.count(), 1);
  Rec r = rec('.');
  ASSERT_TRUE(f.read(r.data()));
  EXPECT_EQ(r, rec('a'));
  r = rec('.');
  // Only two of four bytes arrive. They go to a buffer inside read, which is copied out only when
  // full, so the caller's record and the position stay as they were.
  EXPECT_FALSE(f.read(r.data()));
  EXPECT_EQ(dos.lastIoResult, kIoReadFault);
  EXPECT_EQ(r, rec('.'));
  EXPECT_EQ(f.position(), 1);
}

TEST_F(RecordFileTest, OpenFailures) {
  // A pipe and a directory exist under their names but are not regular files, so they must give
  // access denied, not file not found.
  ASSERT_EQ(::mkfifo((dir / "PIPE").c_str(), 0600), 0);
  fs::create_directory(dir / "SUB");
  struct Case {
    const char *path;
    uint16_t code;
  } cases[] = {
      {"D:\\MISSING.DAT", kIoFileNotFound},
      {"D:\\PIPE", kIoAccessDenied},
      {"D:\\SUB", kIoAccessDenied},
      {"Q:\\R.DAT", kIoInvalidDrive},
  };
  for (const Case &c : cases) {
    RecordFile f(dos, 4);
    EXPECT_FALSE(f.openExisting(c.path)) << c.path;
    EXPECT_EQ(dos.lastIoResult, c.code) << c.path;
    EXPECT_FALSE(f.isOpen());
  }
  RecordFile f(dos, 4);
  EXPECT_FALSE(f.create("D:\\PIPE"));
  EXPECT_FALSE(f.create("D:\\NODIR\\R.DAT"));
  EXPECT_NE(dos.lastIoResult, kIoOk);
}

TEST_F(RecordFileTest, ClosedFileReportsNotOpen) {
  RecordFile f(dos, 4);
  Rec r = rec('.');
  EXPECT_FALSE(f.read(r.data()));
  EXPECT_EQ(dos.lastIoResult, kIoFileNotOpen);
  EXPECT_FALSE(f.append(r.data()));
  EXPECT_EQ(f.count(), 0);
  EXPECT_FALSE(f.close());
  EXPECT_EQ(dos.lastIoResult, kIoFileNotOpen);
}

TEST_F(RecordFileTest, CreateReusesTheEntrySpelledInAnotherCase) {
  // The entry is in lower case and the DOS name in upper case. Create must find and truncate it,
  // so that four bytes remain of the old twelve and no second file appears.
  WriteHostFile(dir / "1.idx", "old contents");
  RecordFile f(dos, 4);
  ASSERT_TRUE(f.create("D:\\1.IDX"));
  ASSERT_TRUE(f.append(rec('n').data()));
  ASSERT_TRUE(f.close());
  EXPECT_EQ(ReadHostFile(dir / "1.idx"), "nnnn");
  EXPECT_FALSE(fs::exists(dir / "1.IDX"));
}

TEST_F(RecordFileTest, TypedDataFileReadsAndWritesByIndex) {
  DataFile<Rec> f(dos);
  ASSERT_TRUE(f.create("D:\\T.DAT"));
  ASSERT_TRUE(f.write(0, rec('a')));
  ASSERT_TRUE(f.write(1, rec('b')));
  ASSERT_TRUE(f.write(0, rec('c')));
  Rec r{};
  ASSERT_TRUE(f.read(1, r));
  EXPECT_EQ(r, rec('b'));
  // With two records, index 2 would extend the file; index 3 would leave a gap and is refused, so
  // the count stays at 2.
  EXPECT_FALSE(f.write(3, rec('z')));
  EXPECT_EQ(f.count(), 2);
}

} // namespace
} // namespace cvfb::dos
