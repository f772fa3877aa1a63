// Undo of changes that wrote only some fields of a record (import, edit): only those fields are
// compared and put back, onto the record as it is now, so a board's rewrite of another field of
// the same record since stays; a field changed again since is left alone; an entry of the
// history's former version is still undone; a big import leaves the older entries standing; an
// import writes a record only while the fields it writes still hold what its entry holds.
#include "maintenance/undo.h"

#include "filebase/history.h"
#include "filebase/history_test_support.h"
#include "maintenance/edit_records.h"
#include "maintenance/import_list.h"
#include "maintenance/pack_test_support.h"
#include "maintenance/record_history.h"
#include "maintenance/remove_records.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace cvfb::maintenance {

using namespace filebase;
namespace {

using bbsdata::BytesOf;
using testing::BoardFixture;
using testing::DistinctInfo;
using testing::kArea;

class UndoFieldsTest : public BoardFixture {
protected:
  // A.ZIP, B.ZIP, C.ZIP: DistinctInfo(1 .. 3), A and B still "None.".
  void SetUp() override {
    BoardFixture::SetUp();
    WriteBase({"A.ZIP", "B.ZIP", "C.ZIP"});
    for (std::size_t n : {1, 2}) {
      FileInfoRecord record = StoredInfo(n);
      record.description.set(kNewFileDescription);
      WriteInfo(n, record);
    }
    for (std::size_t n = 1; n <= 3; ++n)
      original_[n] = BytesOf(StoredInfo(n));
  }

  void WriteInfo(std::size_t n, const FileInfoRecord &info) {
    std::string bytes = dataFile("1.cvn");
    bytes.replace(n * sizeof info, sizeof info, BytesOf(info));
    scratch_.write("DATA/1.cvn", bytes);
  }

  // The board rewrites description record n whole and in place, as it does to count a download.
  void boardRewrites(std::size_t n, const std::function<void(FileInfoRecord &)> &change) {
    const int fd = ::open(host("DATA/1.cvn").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    FileInfoRecord record;
    const auto at = static_cast<off_t>(n * sizeof record);
    ASSERT_EQ(::pread(fd, &record, sizeof record, at), static_cast<ssize_t>(sizeof record));
    change(record);
    ASSERT_EQ(::pwrite(fd, &record, sizeof record, at), static_cast<ssize_t>(sizeof record));
    ::close(fd);
  }

  // `meanwhile` runs once the import's entry is in the history, before any record is written:
  // the board's writes at the moment the import waits for its lock.
  ImportReport Import(const std::string &list, dos::Dos *with = nullptr,
                      const std::function<void()> &meanwhile = {}) {
    dos::Dos &dos = with != nullptr ? *with : dos_;
    EXPECT_TRUE(bbsdata::SelectWorkingArea(dos, board_.config, kArea, board_.working));
    ImportRequest request;
    request.list = list;
    request.format = ListFormat::kFilesBbs;
    request.history = [&, writer = AreaHistoryWriter(dos, kDataDir, "cvfbedit import 1 FILES.BBS")](
                          unsigned area, std::string_view kind, const HistoryRecords &records,
                          const WhileFlushing &work) {
      if (!writer(area, kind, records, work))
        return false;
      if (meanwhile)
        meanwhile();
      return true;
    };
    return ImportList(dos, kDataDir, board_.working, request);
  }

  UndoReport Undo(std::optional<uint64_t> id = std::nullopt) {
    EXPECT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, kArea, board_.working));
    UndoRequest request;
    request.id = id;
    request.action = "cvfbedit undo 1";
    return UndoHistoryEntry(board_, request);
  }

  // The board's own rewrite of the uploader and the upload date (bytes no import writes).
  static void CountsADownload(FileInfoRecord &record) {
    record.uploaderName.set("Board Changed");
    record.uploadDate.set("12/24/2026");
  }
  static std::string WithTheBoardsRewrite(std::string bytes) {
    FileInfoRecord record;
    std::memcpy(&record, bytes.data(), sizeof record);
    CountsADownload(record);
    return BytesOf(record);
  }

  std::map<std::size_t, std::string> original_;
};

std::vector<UndoOutcome> Outcomes(const UndoReport &report) {
  std::vector<UndoOutcome> outcomes;
  for (const UndoneRecord &record : report.records)
    outcomes.push_back(record.outcome);
  return outcomes;
}

TEST_F(UndoFieldsTest, UndoOfAnImportPutsBackItsFieldsAndKeepsTheBoardsRewriteOfOthers) {
  const ImportReport imported =
      Import("A.ZIP Listed A\r\n | second line\r\nB.ZIP Listed B\r\nC.ZIP Not new\r\n");
  ASSERT_EQ(imported.count(ImportOutcome::kSet), 2u);
  const HistoryContents history = ReadHistory(dos_, kDataDir, kArea);
  ASSERT_EQ(history.entries.size(), 1u);
  // The description and the five extended lines (each had a text, the list gives one line).
  const HistoryRecord &a = history.entries[0].records.at(0);
  EXPECT_EQ(a.written,
            (std::vector<FieldWrites::Range>{{offsetof(FileInfoRecord, description), 51},
                                             {offsetof(FileInfoRecord, extendedLines), 5 * 51}}));
  boardRewrites(1, CountsADownload);
  boardRewrites(2, CountsADownload);
  const std::string importedA = BytesOf(StoredInfo(1));

  const UndoReport undo = Undo();

  EXPECT_EQ(Outcomes(undo), (std::vector{UndoOutcome::kRestored, UndoOutcome::kRestored}));
  EXPECT_EQ(BytesOf(StoredInfo(1)), WithTheBoardsRewrite(original_[1]));
  EXPECT_EQ(BytesOf(StoredInfo(2)), WithTheBoardsRewrite(original_[2]));
  EXPECT_EQ(BytesOf(StoredInfo(3)), original_[3]);

  // The undo's own entry holds the same fields: undone in turn, the import's texts come back
  // beside the board's rewrite once more.
  ASSERT_TRUE(undo.historyId);
  boardRewrites(1, [](FileInfoRecord &r) { r.fileSize.set(77); });
  EXPECT_EQ(Outcomes(Undo(undo.historyId)),
            (std::vector{UndoOutcome::kRestored, UndoOutcome::kRestored}));
  FileInfoRecord expected;
  std::memcpy(&expected, importedA.data(), sizeof expected);
  expected.fileSize.set(77);
  EXPECT_EQ(BytesOf(StoredInfo(1)), BytesOf(expected));
}

// Between the import's history entry and its writes the board rewrites records: one in a field
// the import writes (left as the board made it: the entry could not undo a write onto it), one
// in fields the import leaves (written, the board's fields kept), one described meanwhile (kept).
// An undo then puts back the one record written and leaves the others.
TEST_F(UndoFieldsTest, AnImportWritesOnlyTheRecordsWhoseFieldsStillHoldWhatItsEntryHolds) {
  FileInfoRecord c = StoredInfo(3);
  c.description.set(kNewFileDescription);
  WriteInfo(3, c);
  original_[3] = BytesOf(c);
  std::map<std::size_t, std::string> theBoards;
  const ImportReport imported =
      Import("A.ZIP Listed A\r\nB.ZIP Listed B\r\nC.ZIP Listed C\r\n", nullptr, [&] {
        boardRewrites(1, [](FileInfoRecord &r) { r.extendedLines[0].set("the board's"); });
        boardRewrites(2, CountsADownload);
        boardRewrites(3, [](FileInfoRecord &r) { r.description.set("Described meanwhile"); });
        for (std::size_t n = 1; n <= 3; ++n)
          theBoards[n] = BytesOf(StoredInfo(n));
      });

  ASSERT_EQ(imported.lines.size(), 3u);
  EXPECT_EQ(imported.lines[0].outcome, ImportOutcome::kFailed);
  EXPECT_EQ(imported.lines[0].why, "its record was changed by another writer during the import");
  EXPECT_EQ(imported.lines[1].outcome, ImportOutcome::kSet);
  EXPECT_EQ(imported.lines[2].outcome, ImportOutcome::kKept);
  EXPECT_EQ(BytesOf(StoredInfo(1)), theBoards[1]);
  EXPECT_EQ(BytesOf(StoredInfo(3)), theBoards[3]);
  FileInfoRecord b;
  std::memcpy(&b, theBoards[2].data(), sizeof b);
  b.description.set("Listed B");
  for (PascalText<50> &line : b.extendedLines)
    line.set("");
  EXPECT_EQ(BytesOf(StoredInfo(2)), BytesOf(b));

  const UndoReport undo = Undo();
  EXPECT_EQ(BytesOf(StoredInfo(1)), theBoards[1]);
  EXPECT_EQ(BytesOf(StoredInfo(2)), WithTheBoardsRewrite(original_[2]));
  EXPECT_EQ(BytesOf(StoredInfo(3)), theBoards[3]);
  const std::vector<UndoOutcome> outcomes = Outcomes(undo);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), UndoOutcome::kRestored), 1);
}

// Another cvfbedit sorts the base (new files, every record at another place) between the
// import's history entry and its writes: each record is written where its file stands now.
TEST_F(UndoFieldsTest, AnImportWritesEachRecordWhereASortMeanwhileMovedIt) {
  const ImportReport imported = Import("A.ZIP Listed A\r\nB.ZIP Listed B\r\n", nullptr, [&] {
    SortRequest sort;
    sort.reverse = true;
    ASSERT_TRUE(SortBase(dos_, kDataDir, board_.working, sort).done());
  });
  ASSERT_EQ(imported.count(ImportOutcome::kSet), 2u);
  const std::string index = dataFile("1.idx");
  std::map<std::string, FileInfoRecord> byName;
  for (std::size_t p = 0; p < index.size() / sizeof(FileIndexRecord); ++p) {
    FileIndexRecord record;
    std::memcpy(&record, index.data() + p * sizeof record, sizeof record);
    byName[record.fileName.get()] = StoredInfo(static_cast<std::size_t>(record.infoRecordNo.get()));
  }
  ASSERT_EQ(byName.size(), 3u);
  EXPECT_EQ(std::string(index.data() + 1, 5), "C.ZIP"); // sorted before the writes
  for (const char *name : {"A.ZIP", "B.ZIP"}) {
    FileInfoRecord expected{};
    std::memcpy(&expected, original_[name[0] == 'A' ? 1 : 2].data(), sizeof expected);
    expected.description.set(std::string("Listed ") + name[0]);
    for (PascalText<50> &line : expected.extendedLines)
      line.set("");
    EXPECT_EQ(BytesOf(byName[name]), BytesOf(expected)) << name;
  }
  EXPECT_EQ(BytesOf(byName["C.ZIP"]), original_[3]);
}

TEST_F(UndoFieldsTest, UndoOfAnEditPutsBackItsFieldsAndKeepsTheBoardsRewriteOfOthers) {
  EditRequest request;
  request.names = {"C.ZIP"};
  request.changes.description = "Edited";
  request.changes.uploaderNumber = 42;
  request.history = AreaHistoryWriter(dos_, kDataDir, "cvfbedit edit 1 C.ZIP");
  ASSERT_EQ(EditRecords(dos_, kDataDir, kArea, kFilePath, request).files.at(0).outcome,
            EditOutcome::kChanged);
  boardRewrites(3, CountsADownload);

  EXPECT_EQ(Outcomes(Undo()), (std::vector{UndoOutcome::kRestored}));
  EXPECT_EQ(BytesOf(StoredInfo(3)), WithTheBoardsRewrite(original_[3]));
}

// A field the change wrote was changed again since: that record is left as it is (with both
// texts for the report), the other is put back.
TEST_F(UndoFieldsTest, AFieldChangedAgainSinceIsLeftAlone) {
  ASSERT_EQ(Import("A.ZIP Listed A\r\nB.ZIP Listed B\r\n").count(ImportOutcome::kSet), 2u);
  boardRewrites(2, [](FileInfoRecord &r) { r.description.set("Typed since"); });
  const std::string typed = BytesOf(StoredInfo(2));

  const UndoReport undo = Undo();

  EXPECT_EQ(Outcomes(undo), (std::vector{UndoOutcome::kRestored, UndoOutcome::kChangedSince}));
  EXPECT_EQ(BytesOf(StoredInfo(1)), original_[1]);
  EXPECT_EQ(BytesOf(StoredInfo(2)), typed);
  const UndoneRecord &changed = undo.records[1];
  ASSERT_TRUE(changed.now && changed.then);
  EXPECT_EQ(changed.now->description.get(), "Typed since");
  EXPECT_EQ(changed.then->description.get(), kNewFileDescription);
}

// An entry of the former version holds records whole: it is undone as before, when the record
// still holds every byte the change wrote.
TEST_F(UndoFieldsTest, AnEntryOfTheFormerVersionIsStillUndone) {
  FileInfoRecord after = StoredInfo(1);
  after.description.set("Described long ago");
  HistoryEntry old;
  old.id = 1;
  old.time = HistoryNow();
  old.user = "sysop";
  old.action = "cvfbedit describe 1";
  old.kind = "describe";
  old.records.push_back(HistoryImage(StoredIndex()[0], StoredInfo(1), kFateOverwritten, 0));
  old.records[0].after = after;
  scratch_.write("DATA/1.history", filebase::testing::VersionTwoFrame(old));
  WriteInfo(1, after);

  EXPECT_EQ(Outcomes(Undo()), (std::vector{UndoOutcome::kRestored}));
  EXPECT_EQ(BytesOf(StoredInfo(1)), original_[1]);
}

// An import of thousands of descriptions fits in the history beside what was there: with a
// history of 1 MB, the entry before it stays (whole description records would take twice the
// room the limit leaves).
TEST_F(UndoFieldsTest, ABigImportLeavesTheOlderEntriesStanding) {
  constexpr int kFiles = 3000;
  std::vector<std::string> names;
  std::string list;
  for (int n = 1; n <= kFiles; ++n) {
    names.push_back("F" + std::to_string(n) + ".ZIP");
    list += names.back() + " A description of file number " + std::to_string(n) +
            "\r\n | and its second line\r\n";
  }
  std::string index, info = BytesOf(testing::DistinctHeader());
  for (int n = 1; n <= kFiles; ++n) {
    index += BytesOf(testing::IndexOf(names[static_cast<std::size_t>(n - 1)], n));
    info += BytesOf(NewFileInfoRecord("Uploader", "01/01/2026", n));
  }
  scratch_.write("DATA/1.idx", index);
  scratch_.write("DATA/1.cvn", info);
  dos::Dos limited{
      dos::EnvironmentFromMap({{"CV_DRIVE_C", scratch_.str()}, {"CVFBEDIT_HISTORY_MB", "1"}})};
  HistoryEntry older;
  older.kind = "edit";
  older.records.push_back(HistoryImage(StoredIndex()[0], StoredInfo(1), kFateOverwritten, 0));
  ASSERT_EQ(AppendHistory(limited, kDataDir, kArea, older), 1u);

  ASSERT_EQ(Import(list, &limited).count(ImportOutcome::kSet), static_cast<std::size_t>(kFiles));

  const HistoryContents history = ReadHistory(dos_, kDataDir, kArea);
  ASSERT_EQ(history.entries.size(), 2u);
  EXPECT_EQ(history.entries[0].kind, "edit");
  EXPECT_EQ(history.entries[1].records.size(), static_cast<std::size_t>(kFiles));
  EXPECT_GT(static_cast<std::size_t>(kFiles) * 2 * sizeof(FileInfoRecord), 1u << 20);
}

} // namespace
} // namespace cvfb::maintenance
