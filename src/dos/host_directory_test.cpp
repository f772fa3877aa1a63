/*
 * Checks name lookup in a host directory and the copying of one file into another directory under
 * a name that must be new. The fixture opens a source and a destination directory through DOS
 * paths, and the tests compare the reported results with what the host directory then holds. A
 * copy runs in one step through CopyIntoNewFile, or in two: CopyIntoUnnamedFile moves the bytes
 * and NameCopy then settles the name.
 */
#include "dos/dos_test_support.h"
#include "dos/host_directory.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvfb::dos {
namespace {

namespace fs = std::filesystem;
using testing::ReadHostFile;
using testing::TempDir;
using testing::WriteHostFile;

class HostDirectoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directory(dir / "Src");
    fs::create_directory(dir / "Dst");
    // Must stay smaller than kUnnamedCopyFrom: later tests use this file as the small one, which
    // has its name from the start.
    WriteHostFile(dir / "Src/Game.Zip", std::string(300000, 'g'));
    ASSERT_TRUE(source.open(dos, "C:\\SRC\\"));
    ASSERT_TRUE(dest.open(dos, "C:\\DST\\"));
  }

  NewFileCopy Copy(const std::string &sourceName, const std::string &destName) {
    SourceFile file;
    // A failed open is not reported here; it comes back from CopyIntoNewFile as kCopySourceFailed.
    file.open(source.fd(), sourceName);
    return CopyIntoNewFile(file, dest.fd(), destName);
  }

  TempDir dir;
  // Needs dir to be built first. Members are destroyed in reverse order, so the temporary
  // directory also outlives dos and both open directories.
  Dos dos{EnvironmentFromMap({{"CV_DRIVE_C", dir.path()}})};
  HostDirectory source, dest;
};

TEST_F(HostDirectoryTest, NamesAreFoundInAnyCaseAsTheListingHadThem) {
  EXPECT_EQ(source.spelling("GAME.ZIP"), "Game.Zip");
  EXPECT_EQ(source.spelling("OTHER.ZIP"), std::nullopt);
  // No such file is made on disk, so the next lookup can only be answered from the listing.
  source.add("Other.Zip");
  EXPECT_EQ(source.spelling("OTHER.ZIP"), "Other.Zip");
  HostDirectory missing;
  EXPECT_FALSE(missing.open(dos, "C:\\NOWHERE\\"));
  EXPECT_EQ(missing.spelling("GAME.ZIP"), std::nullopt);
}

TEST_F(HostDirectoryTest, CopyMakesTheNewNameWithTheWholeFile) {
  const NewFileCopy copy = Copy("Game.Zip", "GAME.ZIP");
  EXPECT_EQ(copy.result, kCopyOk);
  EXPECT_FALSE(copy.nameTaken);
  EXPECT_EQ(ReadHostFile(dir / "Dst/GAME.ZIP"), std::string(300000, 'g'));
}

TEST_F(HostDirectoryTest, CopyNeverOpensWhatIsAlreadyThere) {
  WriteHostFile(dir / "Dst/KEEP.ZIP", "kept");
  // The link's target does not exist, so a create that followed the link would succeed and make
  // Dst/elsewhere, which the last check looks for.
  ASSERT_EQ(::symlink((dir / "Dst/elsewhere").c_str(), (dir / "Dst/LINK.ZIP").c_str()), 0);
  for (const char *name : {"KEEP.ZIP", "LINK.ZIP"}) {
    const NewFileCopy copy = Copy("Game.Zip", name);
    EXPECT_TRUE(copy.nameTaken) << name;
    EXPECT_EQ(copy.result, kCopyDestFailed) << name;
  }
  EXPECT_EQ(ReadHostFile(dir / "Dst/KEEP.ZIP"), "kept");
  EXPECT_FALSE(fs::exists(dir / "Dst/elsewhere")) << "a dangling link is not followed";
}

TEST_F(HostDirectoryTest, SourceThatIsNoRegularFileIsRefusedAndNothingIsMade) {
  // Nothing opens this pipe for writing, so a blocking read-only open would hang the test rather
  // than fail it.
  ASSERT_EQ(::mkfifo((dir / "Src/Pipe.Zip").c_str(), 0600), 0);
  fs::create_directory(dir / "Src/Sub.Zip");
  for (const char *name : {"Pipe.Zip", "Sub.Zip", "Missing.Zip"}) {
    SourceFile file;
    EXPECT_FALSE(file.open(source.fd(), name)) << name;
    EXPECT_NE(file.failure(), kIoOk) << name;
    // The unopened source is passed on deliberately: the copy has to notice it before it makes the
    // destination name.
    const NewFileCopy copy = CopyIntoNewFile(file, dest.fd(), "NEW.ZIP");
    EXPECT_EQ(copy.result, kCopySourceFailed) << name;
    EXPECT_FALSE(fs::exists(dir / "Dst/NEW.ZIP")) << name;
  }
}

TEST_F(HostDirectoryTest, SourceOfTwoGibibytesHasNoSizeToReportAndIsRefused) {
  const std::string big = dir / "Src/Big.Zip";
  WriteHostFile(big, "");
  // 0x7FFFFFFF + 1 is 2147483648, one more than a signed 32-bit size can hold.
  if (::truncate(big.c_str(), kLargestReportableSize + 1) != 0) {
    GTEST_SKIP() << "the file system refuses a sparse 2 GiB file";
  }
  SourceFile file;
  EXPECT_FALSE(file.open(source.fd(), "Big.Zip"));
  SourceFile justUnder;
  ASSERT_EQ(::truncate(big.c_str(), kLargestReportableSize), 0);
  ASSERT_TRUE(justUnder.open(source.fd(), "Big.Zip"));
  EXPECT_EQ(justUnder.size(), kLargestReportableSize);
}

TEST_F(HostDirectoryTest, SourceCutShortDuringTheCopyLeavesNoFile) {
  SourceFile file;
  ASSERT_TRUE(file.open(source.fd(), "Game.Zip"));
  // The cut falls between open and copy, so only 1000 of the 300000 bytes can still be read.
  // Taking that early end for success would leave a truncated GAME.ZIP.
  ASSERT_EQ(::truncate((dir / "Src/Game.Zip").c_str(), 1000), 0);
  const NewFileCopy copy = CopyIntoNewFile(file, dest.fd(), "GAME.ZIP");
  EXPECT_EQ(copy.result, kCopySourceFailed);
  EXPECT_FALSE(fs::exists(dir / "Dst/GAME.ZIP"));
}

// A copy gets the access given for the directory's new files whatever the umask: made with that
// mode when the umask leaves it whole, changed to it when the umask took bits away, large (made
// unnamed) or small.
TEST_F(HostDirectoryTest, ACopyGetsTheAccessGivenWhateverTheUmask) {
  WriteHostFile(dir / "Src/Large.Zip",
                std::string(static_cast<std::size_t>(kUnnamedCopyFrom), 'L'));
  struct stat st {};
  // Owner and group are the ones the directory already has, so the cases differ only in mode and
  // umask.
  ASSERT_EQ(::fstat(dest.fd(), &st), 0);
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  int n = 0;
  // The first two umasks leave the mode whole. The others take bits away: 0660 under 077 would
  // come out as 0600, and 0664 under 027 as 0640.
  for (const Case c : {Case{022, 0644}, Case{0, 0644}, Case{077, 0660}, Case{027, 0664}}) {
    for (const char *sourceName : {"Game.Zip", "Large.Zip"}) {
      const FileAccess access{st.st_uid, st.st_gid, c.mode, false};
      SourceFile file;
      ASSERT_TRUE(file.open(source.fd(), sourceName));
      const std::string name = "NEW" + std::to_string(n++) + ".ZIP";
      // The umask belongs to the whole process, so it is put back before the next assertion, which
      // could leave the test early.
      const mode_t old = ::umask(c.umask);
      UnnamedCopy copy = CopyIntoUnnamedFile(file, dest.fd(), name, access);
      ::umask(old);
      ASSERT_EQ(NameCopy(copy, file, dest.fd(), name).result, kCopyOk);
      struct stat made {};
      ASSERT_EQ(::stat((dir / "Dst" / fs::path(name)).c_str(), &made), 0);
      EXPECT_EQ(made.st_mode & 07777, c.mode) << sourceName << " umask " << std::oct << c.umask;
    }
  }
}

// A large file has no name until its copy is whole; a small one is made under its name at once.
// The name is claimed only at the end, and never from a file that took it meanwhile.
TEST_F(HostDirectoryTest, ALargeCopyIsNamedOnlyWhenWhole) {
  const std::string large(static_cast<std::size_t>(kUnnamedCopyFrom) + 5, 'L');
  WriteHostFile(dir / "Src/Large.Zip", large);
  struct Case {
    const char *source;
    bool namedBeforeTheEnd;
    bool nameTakenMeanwhile;
    bool named; // NameCopy is called at all
  };
  for (const Case c :
       {Case{"Large.Zip", false, false, true}, Case{"Game.Zip", true, false, true},
        Case{"Large.Zip", false, true, true}, Case{"Large.Zip", false, false, false}}) {
    fs::remove_all(dir / "Dst");
    fs::create_directory(dir / "Dst");
    // The directory was removed and made again, so the descriptor from the previous round refers
    // to one that is gone.
    ASSERT_TRUE(dest.open(dos, "C:\\DST\\"));
    SourceFile file;
    ASSERT_TRUE(file.open(source.fd(), c.source));
    const std::string bytes = ReadHostFile(dir / (std::string("Src/") + c.source));
    {
      // The inner scope destroys the copy before the directory is examined; in the last case that
      // happens without NameCopy having been called.
      UnnamedCopy copy = CopyIntoUnnamedFile(file, dest.fd(), "NEW.ZIP");
      EXPECT_EQ(fs::exists(dir / "Dst/NEW.ZIP"), c.namedBeforeTheEnd) << c.source;
      if (c.nameTakenMeanwhile) {
        WriteHostFile(dir / "Dst/NEW.ZIP", "theirs");
      }
      if (c.named) {
        const NewFileCopy named = NameCopy(copy, file, dest.fd(), "NEW.ZIP");
        EXPECT_EQ(named.nameTaken, c.nameTakenMeanwhile) << c.source;
        EXPECT_EQ(named.result, c.nameTakenMeanwhile ? kCopyDestFailed : kCopyOk) << c.source;
      }
    }
    const bool whole = c.named && !c.nameTakenMeanwhile;
    if (whole) {
      EXPECT_EQ(ReadHostFile(dir / "Dst/NEW.ZIP"), bytes) << c.source;
    } else if (c.nameTakenMeanwhile) {
      EXPECT_EQ(ReadHostFile(dir / "Dst/NEW.ZIP"), "theirs");
    }
    const auto entries = std::distance(fs::directory_iterator(dir / "Dst"), {});
    // Counting entries also catches a leftover under some other name. The one entry is either the
    // finished copy or the file that took the name.
    EXPECT_EQ(entries, whole || c.nameTakenMeanwhile ? 1 : 0) << "an unnamed copy dropped goes";
  }
}

} // namespace
} // namespace cvfb::dos
