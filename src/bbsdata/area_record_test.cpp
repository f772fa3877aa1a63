/*
 * Runs the area-record reads and write-backs against a real file in a scratch directory. The
 * fixture points DataDir at that directory and sets AreaCount to 3; a test lays down patterned
 * 396-byte records, makes its calls, then compares the file's bytes, the caller's record and
 * lastIoResult. Several tests play another node that edits, replaces, renames or removes the file
 * between two calls, and check that the next write-back counts into what is there now. KilobytesOf
 * is checked apart, without a file.
 */
#include "bbsdata/area_record.h"
#include "dos/scratch_dir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace cvfb::bbsdata {
namespace {

// Put into lastIoResult before a call that must not touch it; 0 would not do, since a successful
// call leaves 0 as well.
constexpr uint16_t kSentinel = 77;

// Record k (from 0) of the fixture: every byte distinct per record, names of valid length and
// text behind the used lengths, so a write-back that touches more than it should shows.
std::string FixtureRecord(int k) {
  std::string bytes(396, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // For k = 1, byte 138 is (31 + 966 + 1) & 0xFF = 0xE6 and byte 139 is 0xED, so the fileCount
    // of area 2 starts at -4634.
    bytes[i] = static_cast<char>((k * 31 + i * 7 + 1) & 0xFF);
  }
  const std::string name = "Area " + std::to_string(k + 1);
  // The length byte precedes the text: "Area 2" fills bytes 1 to 6, while bytes 7 to 40 keep the
  // pattern and reveal a write behind the used length.
  bytes[0] = static_cast<char>(name.size());
  bytes.replace(1, name.size(), name);
  const std::string path = "C:\\FILES\\A" + std::to_string(k + 1) + "\\";
  bytes[41] = static_cast<char>(path.size());
  bytes.replace(42, path.size(), path);
  return bytes;
}

class AreaRecordTest : public ::testing::Test {
protected:
  // AreaCount() returns byteValues[3] and DataDir() returns dirs[2]. The closing slash is needed
  // because DataDir is a plain prefix to the file name.
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    dataDir_ = scratch_.str() + "/";
    config_.byteValues[3] = 3;
    config_.dirs[2] = dataDir_;
  }

  // Record k lands at byte 396 * k and belongs to area k + 1, so three records make 1188 bytes.
  void WriteFixture(int records) {
    std::string bytes;
    for (int k = 0; k < records; ++k) {
      bytes += FixtureRecord(k);
    }
    scratch_.write("udstat.cvn", bytes);
  }

  std::string File() const { return scratch_.read("udstat.cvn"); }
  bool FileExists() const { return std::filesystem::exists(scratch_.path() / "udstat.cvn"); }

  // gtest builds a new fixture object for each test, so a changed config_ or a leftover
  // lastIoResult does not reach the next one.
  ScratchDir scratch_;
  std::string dataDir_;
  SystemConfig config_;
  dos::Dos dos_{dos::EnvironmentFromMap({})};
};

TEST_F(AreaRecordTest, AreaNIsTheRecordAtPositionNMinusOne) {
  WriteFixture(3);
  AreaRecord record;
  ASSERT_TRUE(ReadAreaRecord(dos_, config_, 3, record));
  EXPECT_EQ(dos_.lastIoResult, 0);
  // Area 3 starts at (3 - 1) * 396 = 792.
  EXPECT_EQ(BytesOf(record), File().substr(792, 396));
  EXPECT_EQ(record.areaName.get(), "Area 3");
  EXPECT_EQ(record.filePath.get(), "C:\\FILES\\A3\\");
  ASSERT_TRUE(ReadAreaRecord(dos_, config_, 1, record));
  EXPECT_EQ(BytesOf(record), File().substr(0, 396));
}

TEST_F(AreaRecordTest, FieldsSitAtTheirOffsets) {
  std::string bytes = FixtureRecord(0);
  // The length 4 is passed because the bytes contain zeros, at which a string built from the bare
  // literal would end. 0x2710 is 10000, low byte first.
  bytes.replace(128, 4, std::string("\x10\x27\0\0", 4)); // 10000
  bytes.replace(138, 2, std::string("\xFE\xFF", 2));     // -2
  AreaRecord record;
  std::memcpy(&record, bytes.data(), sizeof record);
  EXPECT_EQ(record.totalKilobytes.get(), 10000);
  EXPECT_EQ(record.fileCount.get(), -2);
}

TEST_F(AreaRecordTest, WriteBackChangesOnlyWhatTheCallerChanged) {
  WriteFixture(3);
  const std::string before = File();
  AreaRecord record;
  ASSERT_TRUE(ReadAreaRecord(dos_, config_, 2, record));
  record.fileCount.set(0x0102);
  // Storing the name it already has writes only the length byte and the used characters, so the
  // pattern behind them must survive in the file.
  record.areaName.set(record.areaName.get());
  ASSERT_TRUE(WriteAreaRecord(dos_, dataDir_, 2, record));
  EXPECT_EQ(dos_.lastIoResult, 0);
  std::string expected = before;
  // Area 2 starts at byte 396 and fileCount lies 138 bytes in; 0x0102 is stored as 02, then 01.
  expected[396 + 138] = 0x02;
  expected[396 + 139] = 0x01;
  EXPECT_EQ(File(), expected);
}

TEST_F(AreaRecordTest, AreaCountZeroTouchesNothing) {
  WriteFixture(3);
  config_.byteValues[3] = 0;
  AreaRecord record;
  record.areaName.set("kept");
  dos_.lastIoResult = kSentinel;
  EXPECT_FALSE(ReadAreaRecord(dos_, config_, 1, record));
  EXPECT_EQ(dos_.lastIoResult, kSentinel);
  EXPECT_EQ(record.areaName.get(), "kept");
}

TEST_F(AreaRecordTest, FailedReadsLeaveTheBufferAlone) {
  struct Case {
    const char *name;
    int records;
    uint8_t area;
  };
  // The missing-file case must come first, as the cases share one directory and a later one leaves
  // its file there. Area 4 would start at byte 1188, exactly the end of three records; area 0
  // would lie before the start.
  for (const Case &c :
       {Case{"missing file", 0, 1}, Case{"past the end", 3, 4}, Case{"area zero", 3, 0}}) {
    SCOPED_TRACE(c.name);
    if (c.records > 0) {
      WriteFixture(c.records);
    }
    AreaRecord record;
    record.areaName.set("kept");
    const std::string before = BytesOf(record);
    EXPECT_FALSE(ReadAreaRecord(dos_, config_, c.area, record));
    EXPECT_NE(dos_.lastIoResult, 0);
    EXPECT_EQ(BytesOf(record), before);
  }
}

TEST_F(AreaRecordTest, ShortLastRecordIsNotRead) {
  // The file ends at byte 596, so area 2 has a start at 396 but only 200 of its 396 bytes.
  scratch_.write("udstat.cvn", FixtureRecord(0) + FixtureRecord(1).substr(0, 200));
  AreaRecord record;
  EXPECT_FALSE(ReadAreaRecord(dos_, config_, 2, record));
  EXPECT_NE(dos_.lastIoResult, 0);
}

TEST_F(AreaRecordTest, MissingFileIsCreatedForAreaOneOnly) {
  AreaRecord record;
  record.areaName.set("First");
  // Area 2 has to be tried before area 1, while there is still no file.
  EXPECT_FALSE(WriteAreaRecord(dos_, dataDir_, 2, record));
  EXPECT_NE(dos_.lastIoResult, 0);
  EXPECT_FALSE(FileExists());

  ASSERT_TRUE(WriteAreaRecord(dos_, dataDir_, 1, record));
  EXPECT_EQ(dos_.lastIoResult, 0);
  EXPECT_EQ(File(), BytesOf(record));
}

TEST_F(AreaRecordTest, WriteFailureKeepsTheFile) {
  WriteFixture(2);
  const std::string before = File();
  AreaRecord record;
  // Area 5 would start at byte 1584, far behind the 792 bytes of the file; area 0 has no position
  // at all. Neither call may grow or alter the file.
  EXPECT_FALSE(WriteAreaRecord(dos_, dataDir_, 5, record));
  EXPECT_NE(dos_.lastIoResult, 0);
  EXPECT_FALSE(WriteAreaRecord(dos_, dataDir_, 0, record));
  EXPECT_EQ(File(), before);
}

TEST_F(AreaRecordTest, AddedFilesAreCountedIntoTheRecordAsItIsNow) {
  WriteFixture(3);
  AreaRecord current;
  ASSERT_TRUE(ReadAreaRecord(dos_, config_, 2, current));
  // Another node changes the record after the editor read it.
  AreaRecord other = current;
  // From here `current` is stale: it still has the fixture's totals, name and reserved bytes.
  // Writing it back with the change added would undo all four edits.
  other.fileCount.set(10);
  other.totalKilobytes.set(100);
  other.areaName.set("Renamed by the board");
  other.reserved140.bytes[9] = 0xAB;
  ASSERT_TRUE(WriteAreaRecord(dos_, dataDir_, 2, other));

  // The change goes onto the stored values: 10 + 2 files and 100 + 3 kilobytes.
  ASSERT_TRUE(WriteBackAddedFiles(dos_, dataDir_, 2, 2, 3, current));
  AreaRecord stored;
  ASSERT_TRUE(ReadAreaRecord(dos_, config_, 2, stored));
  EXPECT_EQ(stored.fileCount.get(), 12);
  EXPECT_EQ(stored.totalKilobytes.get(), 103);
  EXPECT_EQ(stored.areaName.get(), "Renamed by the board");
  EXPECT_EQ(stored.reserved140.bytes[9], 0xAB);
  EXPECT_EQ(BytesOf(current), BytesOf(stored));
  EXPECT_EQ(File().substr(0, 396), FixtureRecord(0));
  EXPECT_EQ(File().substr(792), FixtureRecord(2));
}

TEST_F(AreaRecordTest, PackedTotalsReplaceTheRecordsTotals) {
  WriteFixture(3);
  AreaRecord current;
  ASSERT_TRUE(ReadAreaRecord(dos_, config_, 3, current));
  ASSERT_TRUE(WriteBackPackedTotals(dos_, dataDir_, 3, 7, 70, current));
  AreaRecord stored;
  ASSERT_TRUE(ReadAreaRecord(dos_, config_, 3, stored));
  EXPECT_EQ(stored.fileCount.get(), 7);
  EXPECT_EQ(stored.totalKilobytes.get(), 70);
  std::string expected = FixtureRecord(2);
  // 0x46 is 70. Apart from the two totals the record must equal the fixture byte for byte.
  expected.replace(128, 4, std::string("\x46\0\0\0", 4));
  expected.replace(138, 2, std::string("\x07\0", 2));
  EXPECT_EQ(BytesOf(stored), expected);
}

TEST_F(AreaRecordTest, WriteBackWithoutAFileCreatesOnlyAreaOne) {
  AreaRecord current;
  current.fileCount.set(4);
  EXPECT_FALSE(WriteBackAddedFiles(dos_, dataDir_, 2, 1, 1, current));
  EXPECT_FALSE(FileExists());
  // With no file the fresh read fails, so `current` itself supplies the base. The count becomes 4
  // + 1 = 5, not 6, because the refused call for area 2 left `current` as it was.
  ASSERT_TRUE(WriteBackAddedFiles(dos_, dataDir_, 1, 1, 1, current));
  EXPECT_EQ(current.fileCount.get(), 5);
  EXPECT_EQ(File(), BytesOf(current));
}

TEST_F(AreaRecordTest, UnreadableWorkingAreaIsNeverWrittenBack) {
  WriteFixture(2);
  WorkingArea working;
  ASSERT_TRUE(SelectWorkingArea(dos_, config_, 1, working));
  EXPECT_EQ(working.currentAreaRecord.areaName.get(), "Area 1");
  // Area 3 is within AreaCount but the file holds only two records.
  EXPECT_FALSE(SelectWorkingArea(dos_, config_, 3, working));
  EXPECT_EQ(working.currentArea, 3);
  EXPECT_FALSE(working.recordValid);
  EXPECT_EQ(working.currentAreaRecord.areaName.get(), "");

  // Now a third record exists and a write to area 3 would find its place, so the refusal can only
  // come from recordValid, which stays false until the area is selected again.
  scratch_.write("udstat.cvn", File() + FixtureRecord(5));
  const std::string before = File();
  EXPECT_FALSE(WriteBackAddedFiles(dos_, dataDir_, working, 1, 1));
  EXPECT_NE(dos_.lastIoResult, 0);
  EXPECT_FALSE(WriteBackPackedTotals(dos_, dataDir_, working, 0, 0));
  EXPECT_EQ(File(), before);
}

TEST_F(AreaRecordTest, WorkingAreaWriteBackUpdatesItsRecord) {
  WriteFixture(2);
  WorkingArea working;
  ASSERT_TRUE(SelectWorkingArea(dos_, config_, 2, working));
  const int16_t count = working.currentAreaRecord.fileCount.get();
  ASSERT_TRUE(WriteBackAddedFiles(dos_, dataDir_, working, 1, 2));
  // count + 1 is computed as int; the cast brings it back to the width of the stored field.
  EXPECT_EQ(working.currentAreaRecord.fileCount.get(), static_cast<int16_t>(count + 1));
  EXPECT_EQ(File().substr(396), BytesOf(working.currentAreaRecord));
}

// The writer of one operation finds udstat.cvn once; between its write-backs the board changes
// the record, replaces the file, or makes it again under another spelling, and each write-back
// still lands on the file the board has now, counted into the record as it is now.
TEST_F(AreaRecordTest, WriterFoundOnceFollowsTheFileTheBoardHasNow) {
  WriteFixture(2);
  WorkingArea working;
  ASSERT_TRUE(SelectWorkingArea(dos_, config_, 2, working));
  AreaFileWriter writer(dos_, dataDir_);
  // Looks at area 2, at byte 396, in the file of the given name, bypassing the functions under
  // test.
  const auto storedCount = [&](const std::string &name) {
    AreaRecord stored;
    std::memcpy(&stored, scratch_.read(name).data() + 396, sizeof stored);
    return stored.fileCount.get();
  };
  const int16_t start = working.currentAreaRecord.fileCount.get();

  ASSERT_TRUE(writer.writeBackAddedFiles(working, 1, 1));
  EXPECT_EQ(storedCount("udstat.cvn"), start + 1);

  // Another node sets the count to 40 while `working` still holds start + 1; 41 shows that the
  // record was read again.
  AreaRecord other = working.currentAreaRecord;
  other.fileCount.set(40);
  ASSERT_TRUE(WriteAreaRecord(dos_, dataDir_, 2, other));
  ASSERT_TRUE(writer.writeBackAddedFiles(working, 1, 1));
  EXPECT_EQ(storedCount("udstat.cvn"), 41) << "counted into the record as another node left it";

  // Renaming a new file over the name leaves the writer's descriptor on the old, now nameless
  // file. A write through it would succeed and be lost, hence the check for 42 under the name.
  scratch_.write("udstat.new", File());
  std::filesystem::rename(scratch_.path() / "udstat.new", scratch_.path() / "udstat.cvn");
  ASSERT_TRUE(writer.writeBackAddedFiles(working, 1, 1));
  EXPECT_EQ(storedCount("udstat.cvn"), 42);

  // Nothing is left under the resolved path, so it has to be looked up again and find the other
  // spelling. The second write-back then checks that the newly found path keeps working.
  std::filesystem::rename(scratch_.path() / "udstat.cvn", scratch_.path() / "UDSTAT.CVN");
  ASSERT_TRUE(writer.writeBackAddedFiles(working, 1, 1));
  EXPECT_EQ(storedCount("UDSTAT.CVN"), 43);
  ASSERT_TRUE(writer.writeBackAddedFiles(working, 1, 1));
  EXPECT_EQ(storedCount("UDSTAT.CVN"), 44);
  EXPECT_EQ(working.currentAreaRecord.fileCount.get(), 44);
  // No second file may appear under the lower-case name. This check needs a file system that tells
  // the two spellings apart.
  EXPECT_FALSE(FileExists());

  std::filesystem::remove(scratch_.path() / "UDSTAT.CVN");
  EXPECT_FALSE(writer.writeBackAddedFiles(working, 1, 1)) << "only area 1 makes the file anew";
  EXPECT_FALSE(FileExists());
}

// A board that keeps the old file under another name and writes a new udstat.cvn: the held
// file is no longer the one the path names, so the write-back goes to the new file.
TEST_F(AreaRecordTest, WriterLeavesTheFileTheBoardMovedAway) {
  WriteFixture(2);
  WorkingArea working;
  ASSERT_TRUE(SelectWorkingArea(dos_, config_, 2, working));
  AreaFileWriter writer(dos_, dataDir_);
  ASSERT_TRUE(writer.writeBackAddedFiles(working, 1, 1));
  // Taken after the first write-back, so both files start with equal contents and any later
  // difference comes from the second one.
  const std::string before = File();
  // Unlike a replaced file, the held one lives on under another name, so only comparing its
  // identity with the file at the path tells that it is the wrong one.
  std::filesystem::rename(scratch_.path() / "udstat.cvn", scratch_.path() / "udstat.bak");
  scratch_.write("udstat.cvn", before);
  ASSERT_TRUE(writer.writeBackAddedFiles(working, 1, 1));
  EXPECT_EQ(scratch_.read("udstat.bak"), before) << "the moved file is left as it was";
  EXPECT_EQ(File().substr(396), BytesOf(working.currentAreaRecord));
  EXPECT_NE(File(), before);
}

TEST(KilobytesOfTest, SmallFilesCountOneOthersRoundDown) {
  struct Case {
    int32_t size, kilobytes;
  };
  // The cases lie around the steps: 2047 still gives 1 and 2048 gives 2. A negative size falls
  // under the rule for sizes below 1024, and INT32_MAX gives 2097151.
  for (const Case &c :
       {Case{0, 1}, Case{1, 1}, Case{1023, 1}, Case{1024, 1}, Case{1500, 1}, Case{2047, 1},
        Case{2048, 2}, Case{-5, 1}, Case{INT32_MAX, INT32_MAX / 1024}}) {
    EXPECT_EQ(KilobytesOf(c.size), c.kilobytes) << c.size;
  }
}

} // namespace
} // namespace cvfb::bbsdata
