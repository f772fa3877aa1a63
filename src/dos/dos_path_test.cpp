/*
 * Checks how DOS and host paths are turned into host paths and how changing directory affects
 * later lookups. Drives A and C are mapped onto separate subdirectories of a temporary tree, and R
 * has a mapping that must not work. Tests first set current directories with changeDir, whose
 * state persists in the Dos object, and then compare hostPath and currentDir with the expected
 * spelling on disk.
 */
#include "dos/dos.h"
#include "dos/dos_test_support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace cvfb::dos {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteHostFile;

class DosPathTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The directories differ in case on disk, so a test can tell the spelling found from the
    // spelling asked for.
    fs::create_directories(root / "a/UPLOAD");
    fs::create_directories(root / "c/bbs/data");
    // The trailing slash in C's mapping must not show up in results, and R's relative mapping must
    // count as none.
    dos = std::make_unique<Dos>(EnvironmentFromMap(
        {{"CV_DRIVE_A", root / "a"}, {"CV_DRIVE_C", root / "c/"}, {"CV_DRIVE_R", "relative/x"}}));
  }
  TempDir root;
  std::unique_ptr<Dos> dos;
};

TEST(AddBackslashTest, AppendsTheSeparatorOfThePathsKind) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"", ""},
      {"C:", "C:"},
      {"C:\\UPLOAD", "C:\\UPLOAD\\"},
      {"C:\\UP\\", "C:\\UP\\"},
      {"/srv/upload", "/srv/upload/"},
      {"/srv/upload/", "/srv/upload/"},
      {"UPLOAD", "UPLOAD\\"},
      {"C:/UP/", "C:/UP/"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(AddBackslash(c.in), c.out) << c.in;
}

TEST_F(DosPathTest, MapsDrivesAndResolvesRelativePaths) {
  ASSERT_TRUE(dos->changeDir("C:\\BBS"));
  ASSERT_TRUE(dos->changeDir("A:\\upload"));
  // Returns to C without naming a directory, so C is still in \BBS and A in \UPLOAD. Hence
  // "FILE.ZIP" lands in c/bbs and "A:FILE.ZIP" in a/UPLOAD.
  ASSERT_TRUE(dos->changeDir("C:"));
  struct Case {
    std::string in, out;
  } cases[] = {
      {"C:\\BBS\\DATA\\1.IDX", root / "c/bbs/data/1.IDX"},
      {"c:/bbs/data/", root / "c/bbs/data"},
      {"A:FILE.ZIP", root / "a/UPLOAD/FILE.ZIP"},
      {"FILE.ZIP", root / "c/bbs/FILE.ZIP"},
      {"DATA\\X", root / "c/bbs/data/X"},
      {"\\X", root / "c/X"},
      {"C:\\BBS\\..\\..\\..\\X", root / "c/X"},
      {"C:\\BBS\\.\\DATA\\..\\Y", root / "c/bbs/Y"},
      {root / "c/BBS/New/", root / "c/bbs/New"},
      {"/../../", "/"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(dos->hostPath(c.in).value_or("<none>"), c.out) << c.in;
  EXPECT_EQ(dos->currentDir(), "C:\\BBS");
}

TEST_F(DosPathTest, UnmappedDriveOrNulByteNamesNothing) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the NUL; as a plain C string the last path would end at
  // "C:\X" and be valid.
  for (const std::string &path : {"Q:\\X"s, "R:\\X"s, "Q:"s, "C:\\X\0Y"s}) {
    EXPECT_FALSE(dos->hostPath(path)) << path;
    EXPECT_FALSE(dos->changeDir(path)) << path;
    EXPECT_TRUE(dos->findFiles(std::string(path) + "*.*", kAttrAny).empty()) << path;
    // Reset first, so that an error left by an earlier call cannot satisfy the check below.
    dos->lastIoResult = kIoOk;
    EXPECT_FALSE(dos->deleteFile(path));
    EXPECT_NE(dos->lastIoResult, kIoOk);
    EXPECT_EQ(dos->copyFile(path, "C:\\X"), kCopySourceFailed);
  }
}

TEST_F(DosPathTest, ChangeDirRefusesMissingDirectoriesAndKeepsTheOldOne) {
  ASSERT_TRUE(dos->changeDir("C:\\BBS\\DATA"));
  EXPECT_FALSE(dos->changeDir("C:\\NOPE"));
  WriteHostFile(root / "c/bbs/afile", "x");
  EXPECT_FALSE(dos->changeDir("C:\\BBS\\AFILE"));
  EXPECT_EQ(dos->currentDir(), "C:\\BBS\\DATA");
}

TEST_F(DosPathTest, NativeCurrentDirectory) {
  ASSERT_TRUE(dos->changeDir(root / "c/BBS"));
  // The native directory reports the spelling on disk, "bbs", and not the "BBS" that was passed.
  EXPECT_EQ(dos->currentDir(), root / "c/bbs");
  EXPECT_EQ(dos->hostPath("DATA\\1.IDX"), root / "c/bbs/data/1.IDX");
  EXPECT_EQ(dos->hostPath(".."), root / "c");
  // Drives keep their own current directories while the native one is current.
  EXPECT_EQ(dos->hostPath("A:X"), root / "a/X");
}

TEST_F(DosPathTest, LookupsIgnoreCaseAndPreferTheExactSpelling) {
  WriteHostFile(root / "c/bbs/data/1.idx", "lower");
  EXPECT_EQ(dos->hostPath("C:\\BBS\\DATA\\1.IDX"), root / "c/bbs/data/1.idx");
  WriteHostFile(root / "c/bbs/data/Mixed.Txt", "");
  WriteHostFile(root / "c/bbs/data/mixed.txt", "");
  // Neither file is spelled in full upper case, so the first in byte order wins: 'M' (0x4D) sorts
  // before 'm' (0x6D). The next lookup has an exact match and takes that.
  EXPECT_EQ(dos->hostPath("C:\\BBS\\DATA\\MIXED.TXT"), root / "c/bbs/data/Mixed.Txt");
  EXPECT_EQ(dos->hostPath("C:\\BBS\\DATA\\mixed.txt"), root / "c/bbs/data/mixed.txt");
}

} // namespace
} // namespace cvfb::dos
