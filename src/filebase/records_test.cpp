#include "dos/scratch_dir.h"
#include "filebase/records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace cvfb::filebase {
namespace {

using bbsdata::BytesOf;
using bbsdata::ScratchDir;

template <typename Record> Record FromBytes(const std::string &bytes) {
  Record record;
  std::memcpy(&record, bytes.data(), sizeof record);
  return record;
}

// A description record with a distinct byte everywhere and texts of valid length.
std::string FixtureInfo(int n) {
  std::string bytes(426, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((n * 17 + i * 5 + 3) & 0xFF);
  }
  auto text = [&](std::size_t offset, const std::string &value) {
    bytes[offset] = static_cast<char>(value.size());
    bytes.replace(offset + 1, value.size(), value);
  };
  text(0, "r1");
  text(51, "Description " + std::to_string(n));
  text(102, "Uploader");
  text(135, "01/02/1993");
  text(154, "r2");
  for (int k = 1; k <= 5; ++k) {
    text(120 + 51 * k, "Extended " + std::to_string(k));
  }
  return bytes;
}

std::string FixtureIndex(const std::string &name, int32_t infoRecordNo) {
  std::string bytes(17, '\x55');
  bytes[0] = static_cast<char>(name.size());
  bytes.replace(1, name.size(), name);
  for (int i = 0; i < 4; ++i) {
    bytes[13 + i] = static_cast<char>((infoRecordNo >> (8 * i)) & 0xFF);
  }
  return bytes;
}

TEST(FileRecordsTest, InfoFieldsSitAtTheirOffsets) {
  std::string bytes = FixtureInfo(4);
  bytes.replace(133, 2, std::string("\x01\x02", 2));
  bytes.replace(146, 4, std::string("\xFF\xFF\xFF\xFF", 4));
  bytes.replace(150, 4, std::string("\x00\x04\x00\x00", 4));
  bytes[170] = 9;
  const auto record = FromBytes<FileInfoRecord>(bytes);
  EXPECT_EQ(record.reservedText1.get(), "r1");
  EXPECT_EQ(record.description.get(), "Description 4");
  EXPECT_EQ(record.uploaderName.get(), "Uploader");
  EXPECT_EQ(record.uploaderNumber.get(), 0x0201);
  EXPECT_EQ(record.uploadDate.get(), "01/02/1993");
  EXPECT_EQ(record.reservedValue.get(), -1);
  EXPECT_EQ(record.fileSize.get(), 1024);
  EXPECT_EQ(record.reservedText2.get(), "r2");
  EXPECT_EQ(record.reservedByte, 9);
  EXPECT_EQ(record.extendedLines[0].get(), "Extended 1");
  EXPECT_EQ(record.extendedLines[4].get(), "Extended 5");
}

TEST(FileRecordsTest, IndexFieldsSitAtTheirOffsets) {
  const auto record = FromBytes<FileIndexRecord>(FixtureIndex("PKZ204G.EXE", 0x01020304));
  EXPECT_EQ(record.fileName.get(), "PKZ204G.EXE");
  EXPECT_EQ(record.infoRecordNo.get(), 0x01020304);
}

TEST(FileRecordsTest, NewInfoRecordIsZeroBehindItsValues) {
  const FileInfoRecord record = NewFileInfoRecord("John Smith", "03/07/1992", 2048);
  std::string expected(426, '\0');
  expected.replace(51, 6, "\x05None.");
  expected.replace(102, 11, "\x0AJohn Smith");
  expected[133] = 1;
  expected.replace(135, 11,
                   "\x0A"
                   "03/07/1992");
  expected[151] = 8;
  EXPECT_EQ(BytesOf(record), expected);
}

TEST(FileRecordsTest, NewInfoRecordCutsALongUploaderName) {
  const FileInfoRecord record = NewFileInfoRecord(std::string(40, 'u'), "01/01/2000", 0);
  EXPECT_EQ(record.uploaderName.get(), std::string(30, 'u'));
  EXPECT_EQ(record.uploaderNumber.get(), 1);
}

TEST(FileRecordsTest, FileNamesUseTheDecimalAreaNumber) {
  EXPECT_EQ(IndexFileName("C:\\BBS\\DATA\\", 1), "C:\\BBS\\DATA\\1.idx");
  EXPECT_EQ(InfoFileName("C:\\BBS\\DATA\\", 1), "C:\\BBS\\DATA\\1.cvn");
  EXPECT_EQ(IndexFileName("", 100), "100.idx");
  EXPECT_EQ(InfoFileName("D:", 100), "D:100.cvn");
  EXPECT_EQ(PackIndexFileName("X\\", 7), "X\\7.ibi");
  EXPECT_EQ(PackInfoFileName("X\\", 12), "X\\12.ibh");
}

class FileBaseTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    dataDir_ = scratch_.str() + "/";
  }

  // Index records naming description records out of order: file 0 at 3, 1 at 1, 2 at 2.
  void WriteFixtureBase() {
    scratch_.write("2.idx",
                   FixtureIndex("C.ZIP", 3) + FixtureIndex("A.ZIP", 1) + FixtureIndex("B.ZIP", 2));
    scratch_.write("2.cvn",
                   std::string(426, '\x77') + FixtureInfo(1) + FixtureInfo(2) + FixtureInfo(3));
  }

  ScratchDir scratch_;
  std::string dataDir_;
  dos::Dos dos_{dos::EnvironmentFromMap({})};
};

TEST_F(FileBaseTest, EntriesAreFoundThroughInfoRecordNo) {
  WriteFixtureBase();
  FileBase base(dos_, dataDir_, 2);
  ASSERT_TRUE(base.open());
  EXPECT_EQ(base.indexCount(), 3);
  EXPECT_EQ(base.infoCount(), 4);
  FileIndexRecord index;
  FileInfoRecord info;
  ASSERT_TRUE(base.readEntry(0, index, info));
  EXPECT_EQ(index.fileName.get(), "C.ZIP");
  EXPECT_EQ(BytesOf(info), FixtureInfo(3));
  ASSERT_TRUE(base.readEntry(1, index, info));
  EXPECT_EQ(info.description.get(), "Description 1");
  EXPECT_TRUE(base.close());
}

TEST_F(FileBaseTest, OutOfRangePositionsAreRefused) {
  WriteFixtureBase();
  scratch_.write("2.idx",
                 scratch_.read("2.idx") + FixtureIndex("BAD.ZIP", 0) + FixtureIndex("FAR.ZIP", 9));
  FileBase base(dos_, dataDir_, 2);
  ASSERT_TRUE(base.open());
  FileIndexRecord index;
  index.fileName.set("kept");
  FileInfoRecord info;
  info.description.set("kept");
  for (int64_t position : {-1, 3, 4, 5}) {
    SCOPED_TRACE(position);
    EXPECT_FALSE(base.readEntry(position, index, info));
    EXPECT_NE(dos_.lastIoResult, 0);
    EXPECT_EQ(index.fileName.get(), "kept");
    EXPECT_EQ(info.description.get(), "kept");
  }
  EXPECT_FALSE(base.readInfo(0, info));
  EXPECT_FALSE(base.writeInfo(0, info));
  EXPECT_FALSE(base.writeInfo(4, info));
  base.close();
  EXPECT_EQ(scratch_.read("2.cvn").substr(0, 426), std::string(426, '\x77'));
  EXPECT_EQ(scratch_.read("2.cvn").size(), 4u * 426);
}

TEST_F(FileBaseTest, SavedRecordChangesOnlyTheEditedBytes) {
  WriteFixtureBase();
  const std::string before = scratch_.read("2.cvn");
  FileBase base(dos_, dataDir_, 2);
  ASSERT_TRUE(base.open());
  FileInfoRecord info;
  ASSERT_TRUE(base.readInfo(2, info));
  info.description.set("New");
  info.extendedLines[2].set(info.extendedLines[2].get());
  ASSERT_TRUE(base.writeInfo(2, info));
  ASSERT_TRUE(base.close());
  std::string expected = before;
  expected.replace(2 * 426 + 51, 4, "\x03New");
  EXPECT_EQ(scratch_.read("2.cvn"), expected);
}

TEST_F(FileBaseTest, FirstFileOfAnEmptyBaseLandsAtRecordOne) {
  scratch_.write("1.idx", "");
  scratch_.write("1.cvn", std::string(426, '\x11'));
  FileBase base(dos_, dataDir_, 1);
  ASSERT_TRUE(base.open());
  int32_t infoRecordNo = 0;
  const FileInfoRecord info = NewFileInfoRecord("Jo", "01/01/2000", 5);
  ASSERT_TRUE(base.appendFile("NEW.TXT", info, infoRecordNo));
  EXPECT_EQ(infoRecordNo, 1);
  ASSERT_TRUE(base.appendFile("TWO.TXT", info, infoRecordNo));
  EXPECT_EQ(infoRecordNo, 2);
  ASSERT_TRUE(base.close());
  const std::string infos = scratch_.read("1.cvn");
  ASSERT_EQ(infos.size(), 3u * 426);
  EXPECT_EQ(infos.substr(426, 426), BytesOf(info));
  EXPECT_EQ(scratch_.read("1.idx"),
            BytesOf(NewFileIndexRecord("NEW.TXT", 1)) + BytesOf(NewFileIndexRecord("TWO.TXT", 2)));
}

// Files appended together land where the files end at the moment of the writes, after whatever
// another writer appended since the base was opened, each description record named by its own
// index record.
TEST_F(FileBaseTest, FilesAppendedTogetherFollowEachOtherAfterTheBoardsRecords) {
  scratch_.write("1.idx", "");
  scratch_.write("1.cvn", std::string(426, '\x11'));
  FileBase base(dos_, dataDir_, 1);
  ASSERT_TRUE(base.open());
  const FileInfoRecord boards = NewFileInfoRecord("Board", "01/01/2000", 7);
  scratch_.write("1.cvn", std::string(426, '\x11') + BytesOf(boards));
  scratch_.write("1.idx", BytesOf(NewFileIndexRecord("BOARD.ZIP", 1)));
  std::vector<FileBase::NewFile> files;
  for (const char *name : {"A.ZIP", "B.ZIP", "C.ZIP"}) {
    files.push_back({NewFileIndexRecord(name, 0), NewFileInfoRecord(name, "02/02/2000", 1), 0});
  }

  ASSERT_EQ(base.appendFiles(files), 3u);

  ASSERT_TRUE(base.close());
  std::string index = BytesOf(NewFileIndexRecord("BOARD.ZIP", 1));
  std::string infos = std::string(426, '\x11') + BytesOf(boards);
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(files[k].infoRecordNo, 2 + k);
    index += BytesOf(NewFileIndexRecord(files[k].index.fileName.get(), 2 + k));
    infos += BytesOf(files[k].info);
  }
  EXPECT_EQ(scratch_.read("1.idx"), index);
  EXPECT_EQ(scratch_.read("1.cvn"), infos);
}

// A file ending in part of a record is one the board is appending to; when its record never
// completes, the append is refused and leaves that file as it was.
TEST_F(FileBaseTest, AppendRefusesAFileEndingInPartOfARecord) {
  for (const std::string name : {"1.cvn", "1.idx"}) {
    const std::string part = name == "1.cvn" ? std::string(426 + 100, '\x11') : "\x05PART";
    scratch_.write("1.idx", name == "1.idx" ? part : "");
    scratch_.write("1.cvn", name == "1.cvn" ? part : std::string(426, '\x11'));
    FileBase base(dos_, dataDir_, 1);
    ASSERT_TRUE(base.open());
    int32_t infoRecordNo = 0;
    EXPECT_FALSE(base.appendFile("NEW.TXT", NewFileInfoRecord("Jo", "01/01/2000", 5), infoRecordNo))
        << name;
    EXPECT_EQ(dos_.lastIoResult, dos::kIoWriteFault) << name;
    EXPECT_EQ(scratch_.read(name), part);
  }
}

TEST_F(FileBaseTest, MissingFileOpensNeither) {
  scratch_.write("3.idx", "");
  FileBase base(dos_, dataDir_, 3);
  EXPECT_FALSE(base.open());
  EXPECT_NE(dos_.lastIoResult, 0);
  EXPECT_FALSE(base.isOpen());
  EXPECT_FALSE(base.indexFile().isOpen());
}

} // namespace
} // namespace cvfb::filebase
