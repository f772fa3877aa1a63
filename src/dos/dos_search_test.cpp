/*
 * Checks what directory searches list, how wildcard masks match, and which attributes, sizes and
 * dates are reported. The fixture maps drive U onto a temporary directory; tests create host files
 * there and then query them by mask, which lists the directory, or by plain name, which looks up
 * one object. The two ways treat links differently, so several tests ask both. The last suite
 * tests mask matching on bare strings, with no files involved.
 */
#include "dos/dos.h"
#include "dos/dos_test_support.h"
#include "dos/host_io.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvfb::dos {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteHostFile;

class DosSearchTest : public ::testing::Test {
protected:
  // Sorted because a search returns entries in the order the host lists them, which is arbitrary.
  // The default attr lacks the directory bit, so directories appear only when a test passes
  // another value.
  std::vector<std::string> names(std::string_view mask, uint8_t attr = 46) {
    std::vector<std::string> out;
    for (const DirEntry &e : dos.findFiles(mask, attr))
      out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Each file holds its own name as content, so its size is the length of the name: "a.txt" has 5
  // bytes.
  void touch(std::initializer_list<const char *> files) {
    for (const char *f : files)
      WriteHostFile(dir / f, f);
  }

  TempDir dir;
  Dos dos{EnvironmentFromMap({{"CV_DRIVE_U", dir.path()}})};
};

using Names = std::vector<std::string>;

// The read-only attribute is what access(W_OK) answers for the user, whatever the listing
// decides from the entry alone: a file without any write bit is read-only to an ordinary user and
// writable to root.
TEST_F(DosSearchTest, ReadOnlyIsWhatTheUserMayNotWrite) {
  // An owner is judged by the owner bits alone, so 0464 and 0446 are read-only to an ordinary user
  // who owns the file, although another class may write it.
  const struct {
    const char *name;
    mode_t mode;
  } cases[] = {{"rw.dat", 0644},   {"r.dat", 0444},     {"w.dat", 0200},
               {"none.dat", 0000}, {"group.dat", 0464}, {"other.dat", 0446}};
  for (const auto &c : cases) {
    WriteHostFile(dir / c.name, "x");
    // The mode comes after the content, since an ordinary user could not fill a file that has no
    // write bit. Using chmod also keeps the umask out of it.
    ASSERT_EQ(::chmod((dir / c.name).c_str(), c.mode), 0);
  }
  const std::vector<DirEntry> found = dos.findFiles("U:\\*.DAT", 46);
  ASSERT_EQ(found.size(), std::size(cases));
  for (const auto &c : cases) {
    const auto entry = std::find_if(found.begin(), found.end(), [&](const DirEntry &e) {
      return e.name == AsciiUpper(c.name);
    });
    ASSERT_NE(entry, found.end()) << c.name;
    const bool writable = ::access((dir / c.name).c_str(), W_OK) == 0;
    EXPECT_EQ((entry->attr & kAttrReadOnly) != 0, !writable) << c.name;
    // A lookup by name asks access() directly, while the listing may decide from the mode bits, so
    // this holds the two paths to the same answer.
    EXPECT_EQ(dos.findFile(std::string("U:\\") + c.name, 46)->attr, entry->attr) << c.name;
  }
}

// Bytes of 0x80 and above are code page 437 characters of a DOS name: "caf" and the two bytes
// of a UTF-8 e-acute is a five-character name to DOS, and 0x8E 0x99 0xE1 are A-umlaut,
// O-umlaut and sharp s.
TEST_F(DosSearchTest, ListsOnlyDos83NamesInUpperCase) {
  // Rejected are a base over eight characters, a second dot, a space, an empty extension ("x."),
  // an extension over three, an empty base (".hidden") and a '+'. That leaves 6 of the 13 names.
  touch({"readme.txt", "LONGFILENAME.TXT", "a.b.c", "has space.txt", "noext", "x.", "ext.long",
         "ok~1.zip", "caf\xc3\xa9.zip", ".hidden", "A+B.TXT", "12345678.123", "\x8e\x99\xe1.zip"});
  // The name starting with 0x8E comes last because std::string compares its characters as unsigned
  // bytes.
  EXPECT_EQ(names("U:\\*.*"), (Names{"12345678.123", "CAF\xc3\xa9.ZIP", "NOEXT", "OK~1.ZIP",
                                     "README.TXT", "\x8e\x99\xe1.ZIP"}));
}

TEST_F(DosSearchTest, WildcardsMatchInTheDosWay) {
  touch({"ab.txt", "abc.txt", "abcd.tx", "a1.txt", "b.zip", "noext", "abc.t"});
  struct Case {
    const char *mask;
    Names found;
  } cases[] = {
      {"*.*", {"A1.TXT", "AB.TXT", "ABC.T", "ABC.TXT", "ABCD.TX", "B.ZIP", "NOEXT"}},
      {"*.zip", {"B.ZIP"}},
      {"A?.TXT", {"A1.TXT", "AB.TXT"}},
      {"AB*.T*", {"AB.TXT", "ABC.T", "ABC.TXT", "ABCD.TX"}},
      {"ABC.T??", {"ABC.T", "ABC.TXT"}},
      {"*", {"NOEXT"}},
      {"*.", {"NOEXT"}},
      {"?.*", {"B.ZIP"}},
      {"abc.txt", {"ABC.TXT"}},
      {"none.*", {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(names(std::string("U:\\") + c.mask), c.found) << c.mask;
}

TEST_F(DosSearchTest, DirectoriesOnlyWithTheDirectoryBit) {
  touch({"file.txt"});
  fs::create_directories(dir / "sub/inner");
  EXPECT_EQ(names("U:\\*.*", 46), (Names{"FILE.TXT"}));
  EXPECT_EQ(names("U:\\*.*", kAttrAny), (Names{"FILE.TXT", "SUB"}));
  // The dot entries appear in a subdirectory but not in the root of a drive, and only with the
  // directory bit.
  EXPECT_EQ(names("U:\\SUB\\*.*", kAttrAny), (Names{".", "..", "INNER"}));
  EXPECT_EQ(names("U:\\SUB\\*.*", 46), Names{});
  auto sub = dos.findFile("U:\\sub", kAttrAny);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->attr, kAttrDirectory);
  EXPECT_FALSE(dos.findFile("U:\\SUB", 46));
  // exists takes no attribute, so it finds the directory that the search above leaves out.
  EXPECT_TRUE(dos.exists("U:\\SUB"));
}

TEST_F(DosSearchTest, ReportsSizeDateAndArchive) {
  WriteHostFile(dir / "data.bin", std::string(1500, 'x'));
  std::tm when{};
  when.tm_year = 2001 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 4;
  when.tm_hour = 5;
  when.tm_min = 6;
  // An odd second, since DOS keeps two-second steps: 7 / 2 * 2 gives the 6 expected below.
  when.tm_sec = 7;
  // Lets mktime work out daylight saving, so that converting back to local time gives the same
  // hour.
  when.tm_isdst = -1;
  // The first element is the access time and the second the modification time, which is the one a
  // search reports.
  struct timespec times[2] = {{std::mktime(&when), 0}, {std::mktime(&when), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "data.bin").c_str(), times, 0), 0);
  auto found = dos.findFiles("U:\\*.BIN", 46);
  ASSERT_EQ(found.size(), 1u);
  const DirEntry &e = found[0];
  EXPECT_EQ(e.name, "DATA.BIN");
  EXPECT_EQ(e.size, 1500);
  EXPECT_EQ(e.attr & kAttrArchive, kAttrArchive);
  EXPECT_EQ(e.attr & kAttrDirectory, 0);
  EXPECT_EQ((std::array<int, 6>{e.year, e.month, e.day, e.hour, e.minute, e.second}),
            (std::array<int, 6>{2001, 3, 4, 5, 6, 6}));
}

TEST_F(DosSearchTest, NamesDifferingOnlyInCaseAreListedOnce) {
  // Neither name is upper case, so Dup.txt stands for both, being first in byte order, and is
  // shown as DUP.TXT.
  touch({"dup.txt", "Dup.txt"});
  EXPECT_EQ(names("U:\\*.*"), (Names{"DUP.TXT"}));
}

TEST_F(DosSearchTest, FifoIsNeverListed) {
  touch({"a.txt"});
  ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
  EXPECT_EQ(names("U:\\*.*"), (Names{"A.TXT"}));
  EXPECT_FALSE(dos.findFile("U:\\PIPE.ZIP"));
  EXPECT_FALSE(dos.exists("U:\\PIPE.ZIP"));
  EXPECT_EQ(dos.fileSize("U:\\PIPE.ZIP"), -1);
}

TEST_F(DosSearchTest, LinkIsNotListedByWildcardsButFoundByName) {
  // Lies outside the mapped drive, so only the link leads to the file.
  TempDir elsewhere;
  WriteHostFile(elsewhere / "secret", "12345");
  fs::create_symlink(elsewhere / "secret", dir / "link.zip");
  EXPECT_EQ(names("U:\\*.*"), Names{});
  auto found = dos.findFile("U:\\LINK.ZIP");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "LINK.ZIP");
  // The lookup by name follows the link and reports the target's 5 bytes.
  EXPECT_EQ(found->size, 5);
  EXPECT_TRUE(dos.exists("U:\\LINK.ZIP"));
  // A size counted for the area is never a link's: what it points at is no file of the area.
  EXPECT_EQ(dos.fileSize("U:\\link.zip"), -1);
}

TEST_F(DosSearchTest, FileOfTwoGibibytesHasNoSize) {
  int fd = ::open((dir / "big.zip").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // 1 << 31 is 2147483648, one more than an int32_t can hold. The file is extended without writing
  // data, so it needs hardly any disk space.
  bool sized = ::ftruncate(fd, int64_t{1} << 31) == 0;
  ::close(fd);
  if (!sized)
    GTEST_SKIP() << "the file system refuses a sparse 2 GiB file";
  touch({"small.zip"});
  EXPECT_EQ(names("U:\\*.*"), (Names{"SMALL.ZIP"}));
  EXPECT_EQ(dos.fileSize("U:\\BIG.ZIP"), -1);
  EXPECT_FALSE(dos.findFile("U:\\BIG.ZIP"));
  // exists ignores the size, so a file can exist and still be absent from searches.
  EXPECT_TRUE(dos.exists("U:\\BIG.ZIP"));
}

TEST_F(DosSearchTest, SizesOfOrdinaryFiles) {
  touch({"a.txt"});
  EXPECT_EQ(dos.fileSize("U:\\A.TXT"), 5);
  EXPECT_EQ(dos.fileSize("U:\\MISSING"), -1);
  EXPECT_FALSE(dos.exists("U:\\MISSING"));
  // The root has no components, so this tests the mapped directory itself.
  EXPECT_TRUE(dos.isDirectory("U:\\"));
  EXPECT_FALSE(dos.isDirectory("U:\\A.TXT"));
}

} // namespace
} // namespace cvfb::dos

namespace cvfb::dos {
namespace {

TEST(DosMaskTest, BareNamesMatchAsADirectorySearchWould) {
  struct Case {
    const char *mask, *name;
    bool matches;
  };
  // "A?C.*" fails on ABBC.TXT because the third position is B, not C. "*" fails on README.TXT
  // because its blank extension positions do not match TXT, while "*.*" accepts README, whose
  // extension is blank.
  for (const Case &c : {Case{"*.ZIP", "file.zip", true}, Case{"*.ZIP", "FILE.ARJ", false},
                        Case{"A?C.*", "ABC.TXT", true}, Case{"A?C.*", "ABBC.TXT", false},
                        Case{"*", "README", true}, Case{"*", "README.TXT", false},
                        Case{"*.*", "README", true}, Case{"GAME.ZIP", "game.zip", true}}) {
    EXPECT_EQ(MatchesDosMask(c.mask, c.name), c.matches) << c.mask << " " << c.name;
  }
}

} // namespace
} // namespace cvfb::dos
