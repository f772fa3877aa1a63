/*
 * Checks that the boards written by the sample and generated makers can be read back and agree
 * with themselves. Each test writes a board into a scratch directory on the host, then opens it
 * through a Dos object whose environment maps drive C there, going from home directory to system
 * configuration to area records to file bases. Other checks look at the host files directly, to
 * see what a second or forced run leaves behind and whether a seed repeats its output.
 */
#include "bbsdata/area_record.h"
#include "bbsdata/user_record.h"
#include "dos/scratch_dir.h"
#include "filebase/records.h"
#include "tools/sample_board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace cvfb::bbsdata {
namespace {

class SampleBoardTest : public ::testing::Test {
protected:
  void SetUp() override {
    // These are fatal assertions, so when the scratch directory or the board can't be made, the
    // test body doesn't run.
    ASSERT_TRUE(scratch_.ok());
    std::string error;
    ASSERT_TRUE(MakeSampleBoard(scratch_.str(), false, error)) << error;
  }

  dos::Dos MakeDos() const {
    return dos::Dos(dos::EnvironmentFromMap(SampleBoardEnvironment(scratch_.str())));
  }

  // GoogleTest builds a new fixture for each test, so the changes one test makes to its board
  // don't reach another.
  ScratchDir scratch_;
};

TEST_F(SampleBoardTest, StartsLikeARealBoard) {
  dos::Dos dos = MakeDos();
  std::string home;
  ASSERT_EQ(FindHomeDir(dos, home), 0);
  EXPECT_EQ(home, "C:\\BBS\\");
  SystemConfig config;
  ASSERT_TRUE(ReadSystemConfig(dos, home, config));
  EXPECT_EQ(dos.lastIoResult, 0);
  EXPECT_EQ(config.AreaCount(), 4);
  EXPECT_EQ(config.UserCount(), 5);
  EXPECT_EQ(config.DataDir(), "C:\\BBS\\DATA\\");
  EXPECT_EQ(config.UserDir(), "C:\\BBS\\");

  UserRecord user;
  ASSERT_TRUE(ReadUserRecord(dos, config, 1, user));
  EXPECT_EQ(user.firstName.get(), "JOHN");
  EXPECT_EQ(user.lastName(), "SMITH");

  EXPECT_FALSE(dos.findFiles("C:\\UPLOADS\\*.*", 46).empty());
}

TEST_F(SampleBoardTest, EveryBaseIsConsistentWithItsAreaAndFiles) {
  dos::Dos dos = MakeDos();
  SystemConfig config;
  ASSERT_TRUE(ReadSystemConfig(dos, "C:\\BBS\\", config));
  int largeBase = 0, emptyBase = 0, longName = 0, extendedLines = 0;
  for (uint8_t area = 1; area <= config.AreaCount(); ++area) {
    SCOPED_TRACE(area);
    AreaRecord record;
    ASSERT_TRUE(ReadAreaRecord(dos, config, area, record));
    dos::DataFile<filebase::FileIndexRecord> indexFile(dos);
    dos::DataFile<filebase::FileInfoRecord> infoFile(dos);
    ASSERT_TRUE(indexFile.openExisting(filebase::IndexFileName(config.DataDir(), area)));
    ASSERT_TRUE(infoFile.openExisting(filebase::InfoFileName(config.DataDir(), area)));
    ASSERT_EQ(indexFile.count(), record.fileCount.get());
    // The info file holds one record more than the index, and entry i points to info record i + 1.
    // With 27 files there are 28 info records; the entries use 1 to 27, and record 0 is not
    // reached from the index.
    ASSERT_EQ(infoFile.count(), indexFile.count() + 1);
    int32_t kilobytes = 0;
    for (int64_t i = 0; i < indexFile.count(); ++i) {
      filebase::FileIndexRecord index;
      filebase::FileInfoRecord info;
      ASSERT_TRUE(indexFile.read(i, index));
      EXPECT_EQ(index.infoRecordNo.get(), i + 1);
      ASSERT_TRUE(infoFile.read(index.infoRecordNo.get(), info));
      // The two parts are joined without a separator, so the area's path must already end in a
      // backslash.
      const std::string path = record.filePath.get() + index.fileName.get();
      EXPECT_EQ(dos.fileSize(path), info.fileSize.get()) << path;
      // Sizes are converted file by file and then added, which is how the area's stored total must
      // have been reached too.
      kilobytes += KilobytesOf(info.fileSize.get());
      EXPECT_NE(info.description.get(), "");
      // Counts files whose first extended line is filled, not the lines themselves.
      extendedLines += info.extendedLines[0].length() > 0;
    }
    EXPECT_EQ(record.totalKilobytes.get(), kilobytes);
    // Each comparison adds 0 or 1, so these tally the areas of each special kind, checked after
    // the loop.
    largeBase += record.fileCount.get() >= 27;
    emptyBase += record.fileCount.get() == 0;
    longName += record.areaName.length() == 40;
  }
  EXPECT_EQ(largeBase, 1);
  EXPECT_EQ(emptyBase, 1);
  EXPECT_EQ(longName, 1);
  EXPECT_GE(extendedLines, 3);
}

TEST_F(SampleBoardTest, ExistingBoardIsLeftAloneUnlessForced) {
  const std::string changed = "changed by a test";
  // Three cases: a board file altered, a stray file inside a board directory, and a file outside
  // the board's directories. Only the last must survive a forced run.
  scratch_.write("c/BBS/DATA/udstat.cvn", changed);
  scratch_.write("c/UPLOADS/EXTRA.TXT", "x");
  scratch_.write("c/KEEP.TXT", "not the board's");
  std::string error;
  ASSERT_TRUE(MakeSampleBoard(scratch_.str(), false, error));
  EXPECT_EQ(scratch_.read("c/BBS/DATA/udstat.cvn"), changed);

  ASSERT_TRUE(MakeSampleBoard(scratch_.str(), true, error));
  // The 17-byte text is gone and the file again holds one record for each of the four areas.
  EXPECT_EQ(scratch_.read("c/BBS/DATA/udstat.cvn").size(), 4u * sizeof(AreaRecord));
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "c/UPLOADS/EXTRA.TXT"));
  EXPECT_EQ(scratch_.read("c/KEEP.TXT"), "not the board's");
}

TEST(GeneratedBoardTest, TheSizeAskedForWithTotalsThatAgreeTheSameForTheSameSeed) {
  ScratchDir first, second, other;
  std::string error;
  const GeneratedBoard size{3, 40, 7, 2048};
  ASSERT_TRUE(MakeGeneratedBoard(first.str(), size, false, error)) << error;
  ASSERT_TRUE(MakeGeneratedBoard(second.str(), size, false, error)) << error;
  // Differs from the other two boards only in its seed, 8 instead of 7.
  ASSERT_TRUE(MakeGeneratedBoard(other.str(), GeneratedBoard{3, 40, 8, 2048}, false, error));

  dos::Dos dos(dos::EnvironmentFromMap(SampleBoardEnvironment(first.str())));
  std::string home;
  ASSERT_EQ(FindHomeDir(dos, home), 0);
  SystemConfig config;
  ASSERT_TRUE(ReadSystemConfig(dos, home, config));
  EXPECT_EQ(config.AreaCount(), 3);
  for (unsigned area = 1; area <= 3; ++area) {
    AreaRecord record;
    ASSERT_TRUE(ReadAreaRecord(dos, config, area, record));
    EXPECT_EQ(record.fileCount.get(), 40);
    const std::string index = first.read("c/BBS/DATA/" + std::to_string(area) + ".idx");
    // The index is bare records with no header, so entry i starts at i times the record size.
    ASSERT_EQ(index.size(), 40 * sizeof(filebase::FileIndexRecord));
    int32_t kilobytes = 0;
    for (std::size_t i = 0; i < 40; ++i) {
      filebase::FileIndexRecord entry{};
      // Copying the bytes out avoids reading a record through a pointer that may not be aligned
      // for it.
      std::memcpy(&entry, index.data() + i * sizeof entry, sizeof entry);
      const auto path =
          first.path() / "c/FILES" / ("A00" + std::to_string(area)) / entry.fileName.get();
      ASSERT_TRUE(std::filesystem::exists(path)) << path;
      kilobytes += KilobytesOf(static_cast<int32_t>(std::filesystem::file_size(path)));
    }
    EXPECT_EQ(record.totalKilobytes.get(), kilobytes) << "area " << area;
  }
  EXPECT_EQ(first.read("c/BBS/DATA/2.cvn"), second.read("c/BBS/DATA/2.cvn"))
      << "one seed, one board";
  EXPECT_NE(first.read("c/BBS/DATA/2.cvn"), other.read("c/BBS/DATA/2.cvn"));

  ScratchDir beyond;
  // Each call is one past a limit: 256 areas against 255, then 32,768 files against 32,767.
  EXPECT_FALSE(MakeGeneratedBoard(beyond.str(), GeneratedBoard{256, 1}, false, error));
  EXPECT_FALSE(MakeGeneratedBoard(beyond.str(), GeneratedBoard{1, 32768}, false, error));
  // Without force, an existing board makes this function return false, whereas MakeSampleBoard
  // returns true in that case.
  EXPECT_FALSE(MakeGeneratedBoard(first.str(), size, false, error)) << "an existing board stays";
}

} // namespace
} // namespace cvfb::bbsdata
