/*
 * Runs copy, delete, rename and same-file calls of a Dos object against real files in a temporary
 * directory. The fixture maps drives C, E and F onto that directory through an in-memory
 * environment; tests pass DOS paths in and then read the result back through host paths. The
 * drives overlap, so one host file can be reached by several names. Where a host name matters, the
 * directory is listed as well, because a second file differing only in case would otherwise go
 * unnoticed.
 */
#include "dos/dos.h"
#include "dos/dos_test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace cvfb::dos {
namespace {

namespace fs = std::filesystem;
using testing::ReadHostFile;
using testing::TempDir;
using testing::WriteHostFile;

std::vector<std::string> HostNames(const std::string &dir) {
  std::vector<std::string> out;
  for (const auto &e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class DosFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directory(dir / "src");
    fs::create_directory(dir / "dst");
    WriteHostFile(dir / "src/game.zip", "game data");
  }
  // Must stay declared before dos, whose initialiser calls dir.path(). The directories behind E
  // and F are created later, in SetUp, which works because a mapping is only read when a path is
  // resolved.
  TempDir dir;
  // E and F are two names for one directory.
  Dos dos{EnvironmentFromMap(
      {{"CV_DRIVE_C", dir.path()}, {"CV_DRIVE_E", dir / "src"}, {"CV_DRIVE_F", dir / "src"}})};
};

TEST_F(DosFilesTest, CopyResults) {
  // A FIFO exists under its name but is no regular file. Opening one for reading normally blocks
  // until a writer appears, so the copy has to fail here without waiting.
  ASSERT_EQ(::mkfifo((dir / "src/pipe.zip").c_str(), 0600), 0);
  struct Case {
    std::string from, to;
    int result;
  } cases[] = {
      {"C:\\SRC\\GAME.ZIP", "C:\\DST\\GAME.ZIP", kCopyOk},
      {"C:\\SRC\\GAME.ZIP", "C:\\SRC\\GAME.ZIP", kCopySameFile},
      {"E:\\GAME.ZIP", "F:\\game.zip", kCopySameFile},
      {dir / "src/game.zip", "E:\\GAME.ZIP", kCopySameFile},
      {"C:\\SRC\\MISSING.ZIP", "C:\\DST\\MISSING.ZIP", kCopySourceFailed},
      {"C:\\SRC\\PIPE.ZIP", "C:\\DST\\PIPE.ZIP", kCopySourceFailed},
      {"C:\\SRC\\GAME.ZIP", "C:\\NODIR\\GAME.ZIP", kCopyDestFailed},
      {"C:\\SRC\\GAME.ZIP", "C:\\DST", kCopyDestFailed},
  };
  // The first case creates dst/GAME.ZIP and the others must add nothing to dst, which the listing
  // after the loop confirms. The source is read again after each case, since truncating a
  // destination that is the same file would empty it.
  for (const Case &c : cases) {
    EXPECT_EQ(dos.copyFile(c.from, c.to), c.result) << c.from << " -> " << c.to;
    EXPECT_EQ(ReadHostFile(dir / "src/game.zip"), "game data") << c.from << " -> " << c.to;
  }
  EXPECT_EQ(ReadHostFile(dir / "dst/GAME.ZIP"), "game data");
  EXPECT_EQ(HostNames(dir / "dst"), (std::vector<std::string>{"GAME.ZIP"}));
}

TEST_F(DosFilesTest, CopyReplacesTheDestinationSpelledInAnotherCase) {
  // The old content has 29 bytes and the new one 9, so a copy that overwrote without truncating
  // would leave 20 old bytes behind.
  WriteHostFile(dir / "dst/Game.Zip", "an older and much longer file");
  ASSERT_EQ(dos.copyFile("C:\\SRC\\GAME.ZIP", "C:\\DST\\GAME.ZIP"), kCopyOk);
  EXPECT_EQ(HostNames(dir / "dst"), (std::vector<std::string>{"Game.Zip"}));
  EXPECT_EQ(ReadHostFile(dir / "dst/Game.Zip"), "game data");
}

TEST_F(DosFilesTest, CopyOntoAHardLinkOfTheSourceLeavesItWhole) {
  // The two names share one inode but no spelling, so comparing resolved paths would not reveal
  // that they are the same file.
  fs::create_hard_link(dir / "src/game.zip", dir / "dst/same.zip");
  EXPECT_EQ(dos.copyFile("C:\\SRC\\GAME.ZIP", "C:\\DST\\SAME.ZIP"), kCopySameFile);
  EXPECT_EQ(ReadHostFile(dir / "src/game.zip"), "game data");
}

TEST_F(DosFilesTest, CopyToAFullDiskGivesShortWriteAndLeavesNoPartialFile) {
  fs::create_directory(dir / "small");
  if (::mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  WriteHostFile(dir / "src/huge.zip", std::string(1 << 20, 'h'));
  int result = dos.copyFile("C:\\SRC\\HUGE.ZIP", "C:\\SMALL\\HUGE.ZIP");
  // Looked up before the unmount, which takes the contents of the small file system away and would
  // make this false in any case.
  bool partialLeft = fs::exists(dir / "small/HUGE.ZIP");
  ::umount((dir / "small").c_str());
  EXPECT_EQ(result, kCopyShortWrite);
  EXPECT_EQ(dos.lastIoResult, kIoWriteFault);
  EXPECT_FALSE(partialLeft);
}

TEST_F(DosFilesTest, DeleteActsOnTheExistingSpelling) {
  ASSERT_TRUE(dos.deleteFile("E:\\GAME.ZIP"));
  EXPECT_EQ(dos.lastIoResult, kIoOk);
  EXPECT_FALSE(fs::exists(dir / "src/game.zip"));
  EXPECT_FALSE(dos.deleteFile("E:\\GAME.ZIP"));
  EXPECT_EQ(dos.lastIoResult, kIoFileNotFound);
  EXPECT_FALSE(dos.deleteFile("C:\\SRC"));
  EXPECT_TRUE(fs::is_directory(dir / "src"));
}

TEST_F(DosFilesTest, RenameReplacesTheTargetSpelledInAnotherCase) {
  // Both files are lower case on disk while the call uses upper case. A rename to the literal
  // target name would leave 1.IDX beside the old 1.idx.
  WriteHostFile(dir / "src/1.ibi", "new index");
  WriteHostFile(dir / "src/1.idx", "old index");
  ASSERT_TRUE(dos.renameFile("E:\\1.IBI", "E:\\1.IDX"));
  EXPECT_EQ(ReadHostFile(dir / "src/1.idx"), "new index");
  EXPECT_EQ(HostNames(dir / "src"), (std::vector<std::string>{"1.idx", "game.zip"}));
}

TEST_F(DosFilesTest, RenameOntoItselfInAnotherCaseKeepsTheFile) {
  // Source and target are one file here, so removing the target before the rename would lose the
  // data.
  ASSERT_TRUE(dos.renameFile("E:\\game.zip", "E:\\GAME.ZIP"));
  EXPECT_EQ(ReadHostFile(dir / "src/game.zip"), "game data");
  EXPECT_FALSE(dos.renameFile("E:\\NONE.ZIP", "E:\\OTHER.ZIP"));
  EXPECT_EQ(dos.lastIoResult, kIoFileNotFound);
}

TEST_F(DosFilesTest, SameFileComparesHostFiles) {
  EXPECT_TRUE(dos.sameFile("E:\\GAME.ZIP", "F:\\game.zip"));
  EXPECT_TRUE(dos.sameFile("C:\\SRC\\..\\SRC\\GAME.ZIP", dir / "src/game.zip"));
  EXPECT_FALSE(dos.sameFile("E:\\GAME.ZIP", "E:\\MISSING.ZIP"));
}

} // namespace
} // namespace cvfb::dos
