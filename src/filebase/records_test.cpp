/*
 * Exercises the record layouts and FileBase by building index and description files byte by byte,
 * running the code on them, then comparing the files with strings built separately. FromBytes and
 * the fixture builders turn raw bytes into records without the setters being checked. FileBaseTest
 * gives each test its own directory and a Dos whose lastIoResult shows why a call failed.
 * KilledAppendTest adds a writer that stopped midway: it states an append in the lock file, leaves
 * a partial record, and the next append must cut that part off or refuse.
 */
#include "dos/scratch_dir.h"
#include "filebase/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace cvfb::filebase {
namespace {

using bbsdata::BytesOf;
using bbsdata::ScratchDir;

// Copies the raw bytes over the record, so `bytes` must hold at least sizeof(Record) of them. This
// shows the true layout because the record types have alignment 1 and their sizes are asserted in
// the header.
template <typename Record> Record FromBytes(const std::string &bytes) {
  Record record;
  std::memcpy(&record, bytes.data(), sizeof record);
  return record;
}

// A description record with a distinct byte everywhere and texts of valid length.
std::string FixtureInfo(int n) {
  std::string bytes(426, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The step of 5 is odd, so values repeat only after 256 bytes, and a field read at a wrong
    // offset shows. For n = 4 the first bytes are 71, 76, 81; a neighbouring n shifts each by 17.
    bytes[i] = static_cast<char>((n * 17 + i * 5 + 3) & 0xFF);
  }
  // Writes the length byte and the characters, and leaves the pattern behind them in the field.
  // Those leftover bytes reveal code that clears or rewrites the rest of a text.
  auto text = [&](std::size_t offset, const std::string &value) {
    bytes[offset] = static_cast<char>(value.size());
    bytes.replace(offset + 1, value.size(), value);
  };
  text(0, "r1");
  text(51, "Description " + std::to_string(n));
  text(102, "Uploader");
  text(135, "01/02/1993");
  text(154, "r2");
  // k starts at 1 here, so 120 + 51 * k runs from 171, where extendedLines begins, to 375; the
  // last line ends at 426, the end of the record.
  for (int k = 1; k <= 5; ++k) {
    text(120 + 51 * k, "Extended " + std::to_string(k));
  }
  return bytes;
}

// A name may have at most 12 characters, as a longer one would run into the number at 13. Unused
// name bytes stay 0x55 rather than zero.
std::string FixtureIndex(const std::string &name, int32_t infoRecordNo) {
  std::string bytes(17, '\x55');
  bytes[0] = static_cast<char>(name.size());
  bytes.replace(1, name.size(), name);
  // Stores the number low byte first: 0x01020304 becomes 04 03 02 01 at offsets 13 to 16.
  for (int i = 0; i < 4; ++i) {
    bytes[13 + i] = static_cast<char>((infoRecordNo >> (8 * i)) & 0xFF);
  }
  return bytes;
}

TEST(FileRecordsTest, InfoFieldsSitAtTheirOffsets) {
  std::string bytes = FixtureInfo(4);
  // The explicit lengths matter for literals with zero bytes: without one, the fileSize text below
  // would end at its first byte. 01 02 reads as 0x0201, four FF bytes as -1, which shows the field
  // is signed, and 00 04 00 00 as 1024.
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
  // Four different bytes in the number make any swap in their order visible.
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
  // The literal is split because a hex escape takes every hex digit that follows: joined, \x0A
  // would swallow the 03 of the date.
  expected.replace(135, 11,
                   "\x0A"
                   "03/07/1992");
  // 2048 is 0x0800, so byte 150 stays 0 and byte 151 holds 8.
  expected[151] = 8;
  EXPECT_EQ(BytesOf(record), expected);
}

// The field holds 30 characters, so ten of the 40 are dropped. The uploader number sits at 133,
// directly behind the name, and its value of 1 shows that nothing spilled over.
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
    // The slash is needed because file names are built by plain concatenation with the directory.
    dataDir_ = scratch_.str() + "/";
  }

  // Index records naming description records out of order: file 0 at 3, 1 at 1, 2 at 2.
  void WriteFixtureBase() {
    scratch_.write("2.idx",
                   FixtureIndex("C.ZIP", 3) + FixtureIndex("A.ZIP", 1) + FixtureIndex("B.ZIP", 2));
    // The header is filled with 0x77 so that a read or write reaching position 0 is recognisable.
    // Record n then starts at 426 * n.
    scratch_.write("2.cvn",
                   std::string(426, '\x77') + FixtureInfo(1) + FixtureInfo(2) + FixtureInfo(3));
  }

  ScratchDir scratch_;
  std::string dataDir_;
  // FileBase keeps a reference to this object, so it must outlive each base; the bases are locals
  // of the test bodies and go first.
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
  // Position 0 names record 3, so using the index position as the record number would fail here.
  ASSERT_TRUE(base.readEntry(0, index, info));
  EXPECT_EQ(index.fileName.get(), "C.ZIP");
  EXPECT_EQ(BytesOf(info), FixtureInfo(3));
  ASSERT_TRUE(base.readEntry(1, index, info));
  EXPECT_EQ(info.description.get(), "Description 1");
  EXPECT_TRUE(base.close());
}

TEST_F(FileBaseTest, OutOfRangePositionsAreRefused) {
  WriteFixtureBase();
  // The two added index records sit at positions 3 and 4. One names the header, the other record 9
  // of a file whose count is 4.
  scratch_.write("2.idx",
                 scratch_.read("2.idx") + FixtureIndex("BAD.ZIP", 0) + FixtureIndex("FAR.ZIP", 9));
  FileBase base(dos_, dataDir_, 2);
  ASSERT_TRUE(base.open());
  FileIndexRecord index;
  index.fileName.set("kept");
  FileInfoRecord info;
  info.description.set("kept");
  // -1 and 5 fail in readIndex, while 3 and 4 pass it and fail in readInfo. The outputs keep their
  // values in both cases because readEntry fills local records and copies them out only when both
  // reads succeed.
  for (int64_t position : {-1, 3, 4, 5}) {
    SCOPED_TRACE(position);
    EXPECT_FALSE(base.readEntry(position, index, info));
    EXPECT_NE(dos_.lastIoResult, 0);
    EXPECT_EQ(index.fileName.get(), "kept");
    EXPECT_EQ(info.description.get(), "kept");
  }
  // Valid numbers are 1 to 3: 0 is the header and 4 equals infoCount(). writeInfo refuses both
  // before it takes the lock.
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
  // Setting a text to its own value must change no byte, including the pattern bytes behind it.
  info.extendedLines[2].set(info.extendedLines[2].get());
  ASSERT_TRUE(base.writeInfo(2, info));
  ASSERT_TRUE(base.close());
  std::string expected = before;
  // The description of record 2 starts at 2 * 426 + 51 = 903. Four bytes change, the length and
  // "New"; the old "cription 2" stays behind them, as set() leaves the rest of the field alone.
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
  // The number is the landing position: the file held just the 426-byte header, so the record
  // lands at 426 / 426 = 1.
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
  // Both files grow while the base is open, so sizes remembered from open() would put the batch on
  // top of the board's record.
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
    // The board's record took position 1, so the batch gets 2, 3 and 4. appendFiles sets the
    // number in a copy of the index record, so files[k].index still holds 0 and the expected
    // record is built anew.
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
    // The description file ends 100 bytes into record 1, the index file 5 bytes into its first
    // 17-byte record.
    const std::string part = name == "1.cvn" ? std::string(426 + 100, '\x11') : "\x05PART";
    scratch_.write("1.idx", name == "1.idx" ? part : "");
    scratch_.write("1.cvn", name == "1.cvn" ? part : std::string(426, '\x11'));
    FileBase base(dos_, dataDir_, 1);
    ASSERT_TRUE(base.open());
    int32_t infoRecordNo = 0;
    EXPECT_FALSE(base.appendFile("NEW.TXT", NewFileInfoRecord("Jo", "01/01/2000", 5), infoRecordNo))
        << name;
    EXPECT_EQ(dos_.lastIoResult, dos::kIoWriteFault) << name;
    // Just the damaged file is compared: the description record is appended before the index
    // record, so in the 1.idx case 1.cvn has already been written to.
    EXPECT_EQ(scratch_.read(name), part);
  }
}

// What a writer of ours leaves when it is killed in the middle of an append: the statement it
// made holding the area's lock, as every append of ours is made, and the first bytes of its
// record at the end of the file.
struct KilledAppend {
  std::string name;       // the case
  std::string file;       // "1.cvn" or "1.idx"
  std::string stated;     // the bytes the writer stated
  int64_t statedAt;       // at this offset
  std::string written;    // what it left at the end of the file
  bool cutOff;            // the next append cuts it off
  bool otherFile = false; // the statement names the base's other file
  bool tornSlot = false;  // the statement's slot was damaged since
};

class KilledAppendTest : public FileBaseTest {
protected:
  // Uses EXPECT because ASSERT needs a function returning void; a failed stat therefore returns a
  // zeroed structure.
  struct stat HostStat(const std::string &name) {
    struct stat st {};
    EXPECT_EQ(::stat((dataDir_ + name).c_str(), &st), 0);
    return st;
  }

  // The lock must be held while the statement is made, and it is released on return so that the
  // base under test can take it.
  void LeaveKilledAppend(const KilledAppend &c) {
    const BaseLock lock(dos_, dataDir_, 1);
    ASSERT_TRUE(lock.held());
    const bool info = c.file == "1.cvn";
    // The statement stays in the place for c.file but carries the device and inode of the other
    // file, so it no longer describes the file that has the partial record.
    const std::string named = c.otherFile ? (info ? "1.idx" : "1.cvn") : c.file;
    const struct stat st = HostStat(named);
    LockFileAppendIntent intent(dataDir_, 1,
                                info ? LockFileAppendIntent::Of::kDescriptions
                                     : LockFileAppendIntent::Of::kIndex);
    ASSERT_TRUE(
        intent.state({st.st_dev, st.st_ino, c.statedAt, {c.stated.begin(), c.stated.end()}}));
    scratch_.write(c.file, scratch_.read(c.file) + c.written);
    if (c.tornSlot) {
      const int fd = ::open((dataDir_ + kLockFileName).c_str(), O_WRONLY);
      // For area 1 this gives 12288 for descriptions and 16384 for the index. One byte is
      // overwritten 30 bytes further on.
      const off_t slot = 4096 * (1 + 2 + (info ? 0 : 1));
      ASSERT_EQ(::pwrite(fd, "\xFF", 1, slot + 30), 1);
      ::close(fd);
    }
  }
};

TEST_F(KilledAppendTest, OnlyThePartOfItsOwnStatedRecordIsCutOffAndTheAppendGoesOn) {
  const std::string header(426, '\x11');
  const std::string mine = BytesOf(NewFileInfoRecord("Jo", "01/01/2000", 9));
  // Differs from `mine` only in the low byte of fileSize, at offset 150. A part must reach past
  // that byte to tell the two apart, as the 262-byte ones do.
  const std::string second = BytesOf(NewFileInfoRecord("Jo", "01/01/2000", 10));
  const std::string index = BytesOf(NewFileIndexRecord("MINE.ZIP", 1));
  const std::string board(262, '\x42');
  // A part is cut off when its bytes equal the stated ones at the same offset of the same file. In
  // the batch case the statement covers 426 to 1278 and the part begins at 852, so it is compared
  // with the start of `second`.
  const std::vector<KilledAppend> cases = {
      {"its record's first bytes", "1.cvn", mine, 426, mine.substr(0, 262), true},
      {"the second record a batch stated", "1.cvn", mine + second, 426,
       mine + second.substr(0, 100), true},
      {"an index record's first bytes", "1.idx", index, 0, index.substr(0, 9), true},
      {"other bytes", "1.cvn", mine, 426, board, false},
      {"another offset", "1.cvn", mine, 852, mine.substr(0, 262), false},
      {"a stated record where the statement places another", "1.cvn", mine + second, 426,
       second.substr(0, 262), false},
      {"another file", "1.cvn", mine, 426, mine.substr(0, 262), false, true},
      {"a torn statement", "1.cvn", mine, 426, mine.substr(0, 262), false, false, true},
  };
  for (const KilledAppend &c : cases) {
    scratch_.write("1.cvn", header);
    scratch_.write("1.idx", "");
    LeaveKilledAppend(c);
    const std::string before = scratch_.read(c.file);
    // Drops the trailing part: 688 bytes become 426, the batch's 952 become 852, and the index's 9
    // become 0.
    const std::string whole =
        before.substr(0, before.size() - before.size() % (c.file == "1.cvn" ? 426 : 17));
    FileBase base(dos_, dataDir_, 1);
    ASSERT_TRUE(base.open());
    const FileInfoRecord info = NewFileInfoRecord("Al", "02/02/2000", 5);
    int32_t infoRecordNo = 0;
    const bool appended = base.appendFile("NEW.TXT", info, infoRecordNo);
    EXPECT_EQ(appended, c.cutOff) << c.name;
    if (c.cutOff) {
      EXPECT_EQ(base.partOfRecordRefusal(), "") << c.name;
      const std::string infos = c.file == "1.cvn" ? whole : header;
      EXPECT_EQ(scratch_.read("1.cvn"), infos + BytesOf(info)) << c.name;
      // Counts the whole records before the append, header included: 426 bytes give 1, and the
      // batch case's 852 give 2.
      const auto no = static_cast<int32_t>(infos.size() / 426);
      EXPECT_EQ(infoRecordNo, no) << c.name;
      EXPECT_EQ(scratch_.read("1.idx"),
                (c.file == "1.idx" ? whole : "") + BytesOf(NewFileIndexRecord("NEW.TXT", no)))
          << c.name;
    } else {
      EXPECT_EQ(scratch_.read(c.file), before) << c.name;
      // The refused cases all damage 1.cvn, whose append comes first, so no index record may have
      // been written.
      EXPECT_EQ(scratch_.read("1.idx"), "") << c.name;
      EXPECT_EQ(base.partOfRecordRefusal(),
                dataDir_ + c.file +
                    " ends in part of a record that no program completed; if no board node is "
                    "writing to it, run `cvfbedit repair 1`")
          << c.name;
    }
  }
}

// A batch is stated once for each file, before its first record, with the index records'
// positions as the descriptions are expected to land; and only by the holder of the lock.
TEST_F(KilledAppendTest, ABatchIsStatedOnceAFileBeforeItsFirstRecord) {
  scratch_.write("1.cvn", std::string(426, '\x11'));
  scratch_.write("1.idx", "");
  std::vector<FileBase::NewFile> files;
  std::string infos, index;
  for (const char *name : {"A.ZIP", "B.ZIP", "C.ZIP"}) {
    files.push_back({NewFileIndexRecord(name, 0), NewFileInfoRecord(name, "02/02/2000", 1), 0});
    infos += BytesOf(files.back().info);
    // size() is taken after push_back, so the expected numbers are 1, 2 and 3, the positions
    // following the header.
    index += BytesOf(NewFileIndexRecord(name, static_cast<int32_t>(files.size())));
  }
  FileBase base(dos_, dataDir_, 1);
  ASSERT_TRUE(base.open());
  ASSERT_EQ(base.appendFiles(files), 3u);
  LockFileAppendIntent infoIntent(dataDir_, 1, LockFileAppendIntent::Of::kDescriptions);
  LockFileAppendIntent indexIntent(dataDir_, 1, LockFileAppendIntent::Of::kIndex);
  // The base is still open, but its lock ended when appendFiles returned, so this statement must
  // be refused.
  EXPECT_FALSE(infoIntent.state({0, 0, 0, {}})) << "stated without the lock";
  const BaseLock lock(dos_, dataDir_, 1);
  ASSERT_TRUE(lock.held());
  for (const auto &[intent, file, offset, bytes] : {std::tuple{&infoIntent, "1.cvn", 426, infos},
                                                    std::tuple{&indexIntent, "1.idx", 0, index}}) {
    const std::optional<dos::AppendRun> run = intent->stated();
    ASSERT_TRUE(run) << file;
    EXPECT_EQ(run->device, HostStat(file).st_dev) << file;
    EXPECT_EQ(run->inode, HostStat(file).st_ino) << file;
    // The offsets are where the first record of the batch went: behind the header in 1.cvn, at the
    // start of the empty 1.idx. A statement made again for a later record would begin further on.
    EXPECT_EQ(run->offset, offset) << file;
    EXPECT_EQ(std::string(run->bytes.begin(), run->bytes.end()), bytes) << file;
  }
}

TEST_F(FileBaseTest, MissingFileOpensNeither) {
  scratch_.write("3.idx", "");
  FileBase base(dos_, dataDir_, 3);
  EXPECT_FALSE(base.open());
  // open() saves the error before it calls close(), which sets lastIoResult itself.
  EXPECT_NE(dos_.lastIoResult, 0);
  EXPECT_FALSE(base.isOpen());
  // isOpen() is already false when one file is closed, so the index file, which did open first, is
  // checked separately.
  EXPECT_FALSE(base.indexFile().isOpen());
}

} // namespace
} // namespace cvfb::filebase
