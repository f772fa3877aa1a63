/*
 * Runs record updates against real base files in a scratch directory and compares the bytes left
 * on disk. Most tests write a base, take a target from it with readAt, change the base as another
 * writer would, then call update with the now stale target. The change in between is made either
 * in place, which keeps the inodes, or by renaming new files over the old names, and that choice
 * decides whether the target's base identity still matches. Results are read straight from the
 * files, not through FileBase, so they show what really reached the disk.
 */
#include "filebase/record_update.h"

#include "dos/scratch_dir.h"
#include "dos/second_process_test_support.h"
#include "filebase/base_lock.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cvfb::filebase {
namespace {

using bbsdata::BytesOf;

// The helpers below spell this number out in the file names DATA/1.idx and DATA/1.cvn, so changing
// it means changing those names too.
constexpr unsigned kArea = 1;
constexpr const char *kDataDir = "C:\\DATA\\";

// Fills every byte from n and its offset before setting the texts, so fields without a set call
// also hold telltale values and a whole-record comparison shows a stray write to them. With n = 1
// the fill begins 42, 53; with n = 2 it begins 79, 90, so records of different files differ there
// too. The fill has to come first, since it would overwrite the texts.
FileInfoRecord Patterned(int n, const std::string &description) {
  FileInfoRecord record;
  auto *bytes = reinterpret_cast<uint8_t *>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i) {
    bytes[i] = static_cast<uint8_t>((n * 37 + i * 11 + 5) & 0xFF);
  }
  record.description.set(description);
  record.uploaderName.set("Uploader " + std::to_string(n));
  for (std::size_t k = 0; k < kExtendedLineCount; ++k) {
    record.extendedLines[k].set("line " + std::to_string(k + 1) + " of " + std::to_string(n));
  }
  return record;
}

// A file's place in the list given to writeBase is its index position, counted from 0.
struct File {
  std::string name;
  FileInfoRecord info;
};

class RecordUpdateTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    std::filesystem::create_directories(scratch_.path() / "DATA");
  }

  // Writes the base in place (same files, same inodes) or, with `replace`, as a pack does: new
  // files renamed over the old names.
  void writeBase(const std::vector<File> &files, bool replace = false) {
    // Description record 0 is filler, so the file at position i gets record i + 1: the second file
    // in a list is position 1 but stored(2). Tests that mix the two numbers up look at another
    // file's record.
    std::string index, info(sizeof(FileInfoRecord), '\xA5');
    for (std::size_t i = 0; i < files.size(); ++i) {
      index += BytesOf(NewFileIndexRecord(files[i].name, static_cast<int32_t>(i + 1)));
      info += BytesOf(files[i].info);
    }
    if (!replace) {
      overwrite("DATA/1.idx", index);
      overwrite("DATA/1.cvn", info);
      return;
    }
    // The new files are created while the old ones still exist, so they cannot be given the same
    // inodes. After the renames the base's identity is therefore sure to differ from one read
    // earlier.
    scratch_.write("DATA/1.ibi", index);
    scratch_.write("DATA/1.ibh", info);
    std::filesystem::rename(scratch_.path() / "DATA/1.ibi", scratch_.path() / "DATA/1.idx");
    std::filesystem::rename(scratch_.path() / "DATA/1.ibh", scratch_.path() / "DATA/1.cvn");
  }

  // Rewrites a file's bytes without replacing the file, as the board writes.
  void overwrite(const std::string &relative, const std::string &bytes) {
    const std::filesystem::path path = scratch_.path() / relative;
    if (!std::filesystem::exists(path)) {
      scratch_.write(relative, bytes);
      return;
    }
    // Opening with r+b keeps the file and its inode but does not cut it short, so a shorter base
    // would leave old records at the end. The resize does that cutting, and comes after fclose so
    // that no buffered bytes are still to be written.
    FILE *f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::filesystem::resize_file(path, bytes.size());
  }

  // Rewrites `bytes` at byte `offset` of a file in place and nothing else, as the board
  // rewrites one field of a record.
  void patch(const std::string &relative, std::size_t offset, const std::string &bytes) {
    FILE *f = std::fopen((scratch_.path() / relative).c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, static_cast<long>(offset), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
  }

  // Takes a description record number, not an index position, and the number must lie within the
  // file as it is now. The file is read again on each call, so a value taken before an update
  // stays a true "before".
  FileInfoRecord stored(int32_t infoRecordNo) const {
    FileInfoRecord record;
    const std::string bytes = scratch_.read("DATA/1.cvn");
    std::memcpy(&record, bytes.data() + infoRecordNo * sizeof record, sizeof record);
    return record;
  }
  FileIndexRecord storedIndex(int64_t position) const {
    FileIndexRecord record;
    const std::string bytes = scratch_.read("DATA/1.idx");
    std::memcpy(&record, bytes.data() + position * sizeof record, sizeof record);
    return record;
  }

  // What a reader of position `position` keeps: the target and the base read from.
  RecordTarget readAt(int64_t position) {
    FileBase base(dos_, kDataDir, kArea);
    EXPECT_TRUE(base.open());
    RecordTarget target;
    FileIndexRecord index;
    FileInfoRecord info;
    // EXPECT and not ASSERT, because an ASSERT can only return from a function that returns void.
    EXPECT_TRUE(base.readEntry(position, index, info));
    target.position = position;
    target.fileName = index.fileName.get();
    // Taken while the base is open, since the identity comes from its open descriptors. The
    // target's infoRecordNo is left at 0, not known, so a file that has to be looked for is told
    // from its namesakes by seenInfo alone.
    target.readFrom = IdentityOf(base);
    target.seenInfo = info;
    base.close();
    return target;
  }

  UpdateResult update(const RecordTarget &target, const RecordChanges &changes,
                      const UpdateCondition &onlyIf = {}) {
    return UpdateFileRecords(dos_, kDataDir, kArea, target, changes, onlyIf);
  }

  // Must stay declared before dos_: members are initialised in order, and dos_ maps drive C to
  // this directory's path.
  bbsdata::ScratchDir scratch_;
  dos::Dos dos_{dos::EnvironmentFromMap({{"CV_DRIVE_C", scratch_.str()}})};
};

TEST_F(RecordUpdateTest, WritesOnlyTheChangedFieldsOntoTheRecordAsItIsNow) {
  writeBase({{"A.ZIP", Patterned(1, "a")}, {"README.TXT", Patterned(2, "readme")}});
  const RecordTarget target = readAt(1);
  // Meanwhile another writer changed the record's extended lines and uploader in place.
  FileInfoRecord meanwhile = Patterned(2, "readme");
  meanwhile.extendedLines[0].set("written by describe");
  meanwhile.uploaderName.set("Sysop");
  // Written in place, so the position is still trusted. Had the update put back the copy held in
  // target.seenInfo, the uploader "Sysop" and the new first extended line would be lost.
  writeBase({{"A.ZIP", Patterned(1, "a")}, {"README.TXT", meanwhile}});
  const std::string otherBefore = BytesOf(stored(1));

  const UpdateResult result = update(target, RecordChanges().description("Retyped"));

  ASSERT_EQ(result.outcome, UpdateOutcome::kWritten);
  EXPECT_EQ(result.position, 1);
  FileInfoRecord expected = meanwhile;
  expected.description.set("Retyped");
  EXPECT_EQ(BytesOf(stored(2)), BytesOf(expected));
  EXPECT_EQ(BytesOf(result.info), BytesOf(expected));
  EXPECT_EQ(BytesOf(stored(1)), otherBefore);
}

// The board takes no lock: it may rewrite a field of the very record between the look at it
// under the lock and the write. Only the bytes of the fields the caller changed may be written
// then, even where they lie right beside the board's.
TEST_F(RecordUpdateTest, ABoardWriteOfAnotherFieldInTheMomentBeforeTheWriteIsKept) {
  writeBase({{"A.ZIP", Patterned(1, "a")}, {"README.TXT", Patterned(2, "readme")}});
  const RecordTarget target = readAt(1);
  FileInfoRecord board = Patterned(2, "readme");
  board.reservedValue.set(4242);   // the download counter, just before fileSize
  board.uploaderName.set("Board"); // just behind the description
  // Runs after the records were read again under the lock, so the update's own copy still holds
  // the old counter and uploader. Writing a whole record, or one span from description to
  // fileSize, would put those old values back.
  const auto boardWrites = [&] {
    for (const auto &[offset, size] :
         {std::pair{offsetof(FileInfoRecord, reservedValue), sizeof board.reservedValue},
          std::pair{offsetof(FileInfoRecord, uploaderName), sizeof board.uploaderName}}) {
      patch("DATA/1.cvn", 2 * sizeof(FileInfoRecord) + offset, BytesOf(board).substr(offset, size));
    }
  };

  const UpdateResult result =
      UpdateFileRecords(dos_, kDataDir, kArea, target,
                        RecordChanges().description("Retyped").fileSize(77).extendedLine(0, "x"),
                        {}, nullptr, boardWrites);

  ASSERT_EQ(result.outcome, UpdateOutcome::kWritten);
  FileInfoRecord expected = board;
  expected.description.set("Retyped");
  expected.fileSize.set(77);
  expected.extendedLines[0].set("x");
  EXPECT_EQ(stored(2).reservedValue.get(), 4242);
  EXPECT_EQ(stored(2).uploaderName.get(), "Board");
  EXPECT_EQ(BytesOf(stored(2)), BytesOf(expected));
}

TEST_F(RecordUpdateTest, FindsTheFileByNameWhenAPackRenumberedTheBase) {
  writeBase({{"GONE.ZIP", Patterned(1, "gone")},
             {"QEDIT.ZIP", Patterned(2, "qedit")},
             {"README.TXT", Patterned(3, "readme")}});
  const RecordTarget target = readAt(2); // README at position 2, record 3
  // A pack dropped GONE.ZIP: README is now at position 1 with record 2, QEDIT at 0 with 1.
  writeBase({{"QEDIT.ZIP", Patterned(2, "qedit")}, {"README.TXT", Patterned(3, "readme")}}, true);
  const std::string qeditBefore = BytesOf(stored(1));

  const UpdateResult result = update(target, RecordChanges().description("Retyped"));

  ASSERT_EQ(result.outcome, UpdateOutcome::kWrittenElsewhere);
  EXPECT_EQ(result.position, 1);
  EXPECT_EQ(result.infoRecordNo, 2);
  EXPECT_EQ(stored(2).description.get(), "Retyped");
  EXPECT_EQ(BytesOf(stored(1)), qeditBefore);
}

TEST_F(RecordUpdateTest, TheSamePositionOfAReplacedBaseIsWrittenThere) {
  writeBase({{"A.ZIP", Patterned(1, "a")}, {"B.ZIP", Patterned(2, "b")}});
  const RecordTarget target = readAt(0);
  writeBase({{"A.ZIP", Patterned(1, "a")}, {"C.ZIP", Patterned(3, "c")}}, true);

  const UpdateResult result = update(target, RecordChanges().description("new"));

  // The identity differs, so the file is looked for by name, but it turns up at position 0 again.
  // The outcome goes by where the file was found, not by whether the base was replaced.
  EXPECT_EQ(result.outcome, UpdateOutcome::kWritten);
  EXPECT_EQ(stored(1).description.get(), "new");
}

TEST_F(RecordUpdateTest, APositionRewrittenInPlaceWithAnotherFileIsNotTrusted) {
  writeBase({{"A.ZIP", Patterned(1, "a")}, {"B.ZIP", Patterned(2, "b")}});
  const RecordTarget target = readAt(0);
  // Same files, same inodes, the two index records swapped in place.
  overwrite("DATA/1.idx",
            BytesOf(NewFileIndexRecord("B.ZIP", 2)) + BytesOf(NewFileIndexRecord("A.ZIP", 1)));

  // The identity still matches here, and only the name at position 0 gives the swap away. A.ZIP is
  // found at position 1 but still names description record 1; trusting position 0 would have led
  // to record 2 and overwritten B.ZIP's text.
  const UpdateResult result = update(target, RecordChanges().description("for A"));

  EXPECT_EQ(result.outcome, UpdateOutcome::kWrittenElsewhere);
  EXPECT_EQ(result.position, 1);
  EXPECT_EQ(stored(1).description.get(), "for A");
  EXPECT_EQ(stored(2).description.get(), "b");
}

TEST_F(RecordUpdateTest, AFileNoLongerInTheBaseIsReportedAndNothingIsWritten) {
  writeBase({{"A.ZIP", Patterned(1, "a")}, {"README.TXT", Patterned(2, "readme")}});
  const RecordTarget target = readAt(1);
  writeBase({{"A.ZIP", Patterned(1, "a")}}, true);
  const std::string before = scratch_.read("DATA/1.cvn");

  const UpdateResult result = update(target, RecordChanges().description("lost?"));

  EXPECT_EQ(result.outcome, UpdateOutcome::kFileGone);
  EXPECT_FALSE(result.written());
  EXPECT_EQ(scratch_.read("DATA/1.cvn"), before);
  EXPECT_EQ(UpdateFailureText(result, "README.TXT", kArea),
            "README.TXT is no longer in the file base of area 1");
}

TEST_F(RecordUpdateTest, AFileListedTwiceIsToldApartByTheRecordSeenOrRefused) {
  writeBase({{"X.ZIP", Patterned(9, "x")},
             {"DUP.ZIP", Patterned(1, "first")},
             {"DUP.ZIP", Patterned(2, "second")}});
  const RecordTarget second = readAt(2);
  // Differs from the other target only in lacking the description record seen, which leaves
  // nothing to choose between the two DUP.ZIP entries.
  RecordTarget blind = second;
  blind.seenInfo.reset();
  writeBase({{"DUP.ZIP", Patterned(1, "first")}, {"DUP.ZIP", Patterned(2, "second")}}, true);

  const UpdateResult told = update(second, RecordChanges().description("mine"));
  EXPECT_EQ(told.outcome, UpdateOutcome::kWrittenElsewhere);
  EXPECT_EQ(told.position, 1);
  EXPECT_EQ(stored(2).description.get(), "mine");
  EXPECT_EQ(stored(1).description.get(), "first");

  // Read only now, because the update above has already changed the file.
  const std::string before = scratch_.read("DATA/1.cvn");
  const UpdateResult refused = update(blind, RecordChanges().description("whose?"));
  EXPECT_EQ(refused.outcome, UpdateOutcome::kRefused);
  EXPECT_EQ(refused.refusal, UpdateRefusal::kAmbiguous);
  EXPECT_EQ(scratch_.read("DATA/1.cvn"), before);
}

TEST_F(RecordUpdateTest, AConditionOnTheRecordAsItIsNowCanSkipTheWrite) {
  writeBase({{"NEW.ZIP", Patterned(1, "None.")}});
  const RecordTarget target = readAt(0);
  FileInfoRecord typed = Patterned(1, "Typed by the sysop");
  writeBase({{"NEW.ZIP", typed}});
  // The caller read "None.", but the base has since been given a typed text. The condition is
  // handed the records as they are now, so it fails; judged on the copy in the target it would
  // have let the write through.
  const auto stillNew = [](const FileIndexRecord &, const FileInfoRecord &info) {
    return info.description.get() == kNewFileDescription;
  };

  const UpdateResult result = update(target, RecordChanges().description("From the DIZ"), stillNew);

  EXPECT_EQ(result.outcome, UpdateOutcome::kSkipped);
  EXPECT_EQ(BytesOf(stored(1)), BytesOf(typed));
}

TEST_F(RecordUpdateTest, ARenameIsRefusedOntoANameTheBaseHoldsAlready) {
  writeBase({{"A.ZIP", Patterned(1, "a")}, {"B.ZIP", Patterned(2, "b")}});
  const std::string index = scratch_.read("DATA/1.idx");

  // The lower-case name shows that names are compared without regard to case: b.zip counts as
  // taken by B.ZIP.
  EXPECT_EQ(update(readAt(0), RecordChanges().fileName("b.zip")).refusal,
            UpdateRefusal::kNameTaken);
  EXPECT_EQ(scratch_.read("DATA/1.idx"), index);

  // One call that changes both files of the base, the name in the index record and the size in the
  // description record. The index record must go on naming description record 1.
  const UpdateResult renamed = update(readAt(0), RecordChanges().fileName("C.ZIP").fileSize(77));
  ASSERT_EQ(renamed.outcome, UpdateOutcome::kWritten);
  EXPECT_EQ(storedIndex(0).fileName.get(), "C.ZIP");
  EXPECT_EQ(storedIndex(0).infoRecordNo.get(), 1);
  EXPECT_EQ(stored(1).fileSize.get(), 77);
}

TEST_F(RecordUpdateTest, BetweenMarksExactlyTheFieldsThatDiffer) {
  const FileIndexRecord index = NewFileIndexRecord("A.ZIP", 1);
  const FileInfoRecord before = Patterned(1, "a");
  struct Case {
    std::function<void(FileIndexRecord &, FileInfoRecord &)> edit;
    std::vector<RecordField> fields;
  } cases[] = {
      {[](FileIndexRecord &, FileInfoRecord &) {}, {}},
      {[](FileIndexRecord &, FileInfoRecord &i) { i.description.set("b"); },
       {RecordField::kDescription}},
      {[](FileIndexRecord &, FileInfoRecord &i) {
         i.extendedLines[3].set("x");
         i.uploadDate.set("12/31/1999");
       },
       {RecordField::kUploadDate, RecordField::kExtendedLine4}},
      {[](FileIndexRecord &x, FileInfoRecord &i) {
         x.fileName.set("B.ZIP");
         i.fileSize.set(5);
         i.uploaderNumber.set(9);
       },
       {RecordField::kFileName, RecordField::kUploaderNumber, RecordField::kFileSize}},
  };
  for (const Case &c : cases) {
    FileIndexRecord afterIndex = index;
    FileInfoRecord afterInfo = before;
    c.edit(afterIndex, afterInfo);
    const RecordChanges changes = RecordChanges::Between(index, before, afterIndex, afterInfo);
    std::bitset<kRecordFieldCount> expected;
    for (const RecordField f : c.fields) {
      expected.set(static_cast<std::size_t>(f));
    }
    // Needed beside the byte comparisons below: a field marked without having changed would be
    // applied with its old value and leave the same bytes, so only the set of marks shows it.
    EXPECT_EQ(changes.fields, expected);
    FileIndexRecord appliedIndex = index;
    FileInfoRecord appliedInfo = before;
    changes.applyTo(appliedIndex, appliedInfo);
    EXPECT_EQ(BytesOf(appliedInfo), BytesOf(afterInfo));
    EXPECT_EQ(BytesOf(appliedIndex), BytesOf(afterIndex));
  }
  EXPECT_EQ(RecordFieldName(ExtendedLineField(2)), "extendedLines[2]");
}

TEST_F(RecordUpdateTest, ABaseHeldByAnotherProcessIsRefusedUntouched) {
  writeBase({{"A.ZIP", Patterned(1, "a")}});
  const RecordTarget target = readAt(0);
  dos::testing::SecondProcess holder([&] {
    // Both objects are made with new and not deleted, so returning from the lambda destroys
    // neither. A local BaseLock would be destroyed on return, before the update here had met it.
    auto *dos = new dos::Dos(dos::EnvironmentFromMap({{"CV_DRIVE_C", scratch_.str()}}));
    return (new BaseLock(*dos, kDataDir, kArea))->held();
  });
  ASSERT_TRUE(holder.took());
  const auto wait = BaseLockWait();
  // The wait is a setting shared by the whole process, so it is shortened for this one update and
  // put back before the checks, leaving later tests with the usual wait.
  SetBaseLockWait(std::chrono::milliseconds(20));
  const std::string before = scratch_.read("DATA/1.cvn");
  const UpdateResult result = update(target, RecordChanges().description("later"));
  SetBaseLockWait(wait);
  // Has to follow the update, which must run while the other process still holds the lock.
  holder.wait();

  EXPECT_EQ(result.refusal, UpdateRefusal::kInUse);
  EXPECT_EQ(scratch_.read("DATA/1.cvn"), before);
  EXPECT_EQ(UpdateFailureText(result, "A.ZIP", kArea), "The file base of area 1 is in use");
}

} // namespace
} // namespace cvfb::filebase
