// The record commands' operations on a small board: only what was asked changes, every other
// byte stays, the history has the records before anything changes, and a board writing
// meanwhile loses nothing.
#include "filebase/totals.h"
#include "maintenance/edit_records.h"
#include "maintenance/import_list.h"
#include "maintenance/live_board_test_support.h"
#include "maintenance/move_records.h"
#include "maintenance/record_commands_test_support.h"
#include "maintenance/record_fields.h"
#include "maintenance/remove_records.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <set>
#include <unistd.h>

namespace cvfb::maintenance {
namespace {

using namespace filebase;
using bbsdata::BytesOf;
using testing::DistinctInfo;
using testing::kArea;
using testing::TwoAreaFixture;

// Runs edit, remove, sort, move and import against base files in a scratch directory, then
// compares what is stored byte for byte with records built separately. DistinctInfo(n) gives
// description n a pattern of its own, so after a rewrite the content of a slot tells which
// original record landed there. A second writer is played through the beforeWrite and onStep
// hooks, which run board-like file access at a chosen moment inside the operation. History entries
// collect in history_, and clearing historyWorks_ makes writing them fail. Pure helpers for sort
// order, line wrapping, field text and dates are tested without a board.
class RecordCommandsTest : public TwoAreaFixture {
protected:
  // A.ZIP .. E.ZIP listed, DistinctInfo(1 .. 5), their files present, sizes 100 * n.
  void writeFiveFiles() {
    // The index order is deliberately not alphabetical: C.ZIP has description 1, A.ZIP 2, E.ZIP 3,
    // B.ZIP 4 and D.ZIP 5. Expected values throughout rely on this mapping, so changing the order
    // here breaks them.
    WriteBase({"C.ZIP", "A.ZIP", "E.ZIP", "B.ZIP", "D.ZIP"});
    // The size follows the letter, not the record number: A.ZIP gets 1100 bytes, B.ZIP 2200 and
    // E.ZIP 5500. Each is above a whole number of kilobytes, so the totals tests also see how
    // fractions are treated.
    for (int n = 1; n <= 5; ++n)
      WriteAreaFile(std::string(1, static_cast<char>('A' + n - 1)) + ".ZIP",
                    static_cast<std::size_t>(1100 * n));
    writeAreaRecords(5, 5);
    // The fixture selected the area while its record still said 0 files. Selecting it again after
    // the area records are written gives the operations a working area that matches the five-file
    // base.
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, kArea, board_.working));
  }

  // Options shared by the commands that rewrite a whole base. The uploader name and the fixed date
  // are what a description made during the rewrite can be checked against.
  RewriteOptions rewrite() {
    RewriteOptions options;
    options.history = keepingHistory();
    options.uploaderName = "Sysop";
    options.dateText = "01/01/2024";
    return options;
  }

  // Description record n of area 1 rewritten whole by another process, as the board does.
  void boardRewrites(int64_t n, const std::function<void(FileInfoRecord &)> &change) {
    // A descriptor of its own, apart from those the operation under test holds, so the change
    // reaches it through the file alone.
    const int fd = ::open(host("DATA/1.cvn").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    FileInfoRecord record;
    // The header fills slot 0 with the size of one record, so description n starts at n times the
    // record size and n counts from 1.
    ASSERT_EQ(::pread(fd, &record, sizeof record, n * static_cast<off_t>(sizeof record)),
              static_cast<ssize_t>(sizeof record));
    change(record);
    ASSERT_EQ(::pwrite(fd, &record, sizeof record, n * static_cast<off_t>(sizeof record)),
              static_cast<ssize_t>(sizeof record));
    ::close(fd);
  }
};

// Proves that an edit writes just the fields it was asked to change. Had it written back the whole
// record it read earlier, the uploader and third extended line set by the board in between would
// be lost.
TEST_F(RecordCommandsTest, EditKeepsWhatTheBoardRewroteInPlaceBetweenItsReadAndItsWrite) {
  writeFiveFiles();
  EditRequest request;
  // Lower case on purpose: it must match A.ZIP, whose description is record 2.
  request.names = {"a.zip"};
  request.changes.description = "New text";
  // The key counts lines from 1, while the record's array counts from 0, so this text is expected
  // in extendedLines[0] below.
  request.changes.extendedLines[1] = "Line one";
  request.history = keepingHistory();
  // The board rewrites the whole record, uploader and extended line 3 changed, at the worst
  // moment: after the edit read the record, before it wrote.
  request.beforeWrite = [&](const EditedFile &file) {
    boardRewrites(file.infoRecordNo, [](FileInfoRecord &r) {
      r.uploaderName.set("Board Changed");
      r.extendedLines[2].set("Board line");
    });
  };
  // Taken before the edit, since changing a description must leave the index file untouched.
  const std::string index = dataFile("1.idx");
  const EditReport report = EditRecords(dos_, kDataDir, kArea, kFilePath, request);
  ASSERT_EQ(report.refusal, EditRefusal::kNone);
  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_EQ(report.files[0].outcome, EditOutcome::kChanged);
  EXPECT_EQ(report.files[0].fields, (std::vector<std::string>{"description", "extendedLines"}));

  // Built in layers: the original record, then the two fields the board changed, then the two the
  // edit changed. The two sets do not overlap, so both writers' work must survive in full.
  FileInfoRecord expected = DistinctInfo(2);
  expected.uploaderName.set("Board Changed");
  expected.extendedLines[2].set("Board line");
  expected.description.set("New text");
  expected.extendedLines[0].set("Line one");
  EXPECT_EQ(BytesOf(StoredInfo(2)), BytesOf(expected));
  for (int n : {1, 3, 4, 5})
    EXPECT_EQ(BytesOf(StoredInfo(static_cast<std::size_t>(n))), BytesOf(DistinctInfo(n)));
  EXPECT_EQ(dataFile("1.idx"), index);
  ASSERT_EQ(history_.size(), 1u);
  EXPECT_EQ(history_[0].kind, "edit");
  // The fields the edit wrote, as they were: the description and extended line 1.
  const HistoryRecord &image = history_[0].records[0];
  // The ranges name the description and the first extended line and nothing else. The board's
  // uploader name lies outside them, which keeps the edit's history from claiming a change it did
  // not make.
  ASSERT_EQ(image.written,
            (std::vector<FieldWrites::Range>{{offsetof(FileInfoRecord, description), 51},
                                             {offsetof(FileInfoRecord, extendedLines), 51}}));
  // The old content is compared inside the written ranges alone, because those are the bytes this
  // history entry answers for.
  for (const FieldWrites::Range &range : image.written)
    EXPECT_EQ(BytesOf(image.info).substr(range.offset, range.size),
              BytesOf(DistinctInfo(2)).substr(range.offset, range.size));
}

TEST_F(RecordCommandsTest, EditRefusesSeveralMatchesUnlessAskedAndWritesNothingWhenHistoryFails) {
  writeFiveFiles();
  const std::string before = baseBytes();
  // One request is reused through the whole test, so settings add up: from the third call on,
  // allMatches and the history stay set.
  EditRequest request;
  request.names = {"*.ZIP"};
  request.changes.uploaderNumber = 9;
  EXPECT_EQ(EditRecords(dos_, kDataDir, kArea, kFilePath, request).refusal,
            EditRefusal::kSeveralMatches);
  request.names = {"NONE.ZIP"};
  // A pattern that matches nothing has its own refusal, distinct from one that matches too much
  // without allMatches.
  EXPECT_EQ(EditRecords(dos_, kDataDir, kArea, kFilePath, request).refusal, EditRefusal::kNoMatch);
  request.names = {"*.ZIP"};
  request.allMatches = true;
  request.history = keepingHistory();
  // With the history failing, all five files must report that outcome and keep their old uploader
  // number. An edit that wrote first and recorded afterwards would fail the byte comparison.
  historyWorks_ = false;
  const EditReport report = EditRecords(dos_, kDataDir, kArea, kFilePath, request);
  ASSERT_EQ(report.files.size(), 5u);
  for (const EditedFile &file : report.files)
    EXPECT_EQ(file.outcome, EditOutcome::kHistoryFailed);
  EXPECT_EQ(baseBytes(), before);
  // The history works again before the dry run, so the unchanged bytes are owed to dryRun itself
  // and not to the earlier failure.
  request.dryRun = true;
  historyWorks_ = true;
  EditRecords(dos_, kDataDir, kArea, kFilePath, request);
  EXPECT_EQ(baseBytes(), before);
}

TEST_F(RecordCommandsTest, RemoveTakesOnlyTheNamedRecordsAndKeepsEveryOtherByte) {
  writeFiveFiles();
  RemoveRequest request;
  // Covers a name in other case, a wildcard and a name that matches nothing. The last is reported
  // as unmatched and does not stop the other two from being removed.
  request.names = {"a.zip", "B.*", "NONE.ZIP"};
  request.rewrite = rewrite();
  const RemoveReport report = RemoveRecords(dos_, kDataDir, board_.working, request);
  ASSERT_TRUE(report.done()) << report.ioResult;
  EXPECT_EQ(report.unmatched, (std::vector<std::string>{"NONE.ZIP"}));
  ASSERT_EQ(report.files.size(), 2u);
  EXPECT_EQ(names(kArea), (std::vector<std::string>{"C.ZIP", "E.ZIP", "D.ZIP"}));
  // The kept records in their order, each byte of each description as it was.
  EXPECT_EQ(BytesOf(StoredInfo(1)), BytesOf(DistinctInfo(1)));
  // Removal closes the gaps: with records 2 (A.ZIP) and 4 (B.ZIP) gone, E.ZIP moves from slot 3 to
  // 2 and D.ZIP from 5 to 3.
  EXPECT_EQ(BytesOf(StoredInfo(2)), BytesOf(DistinctInfo(3)));
  EXPECT_EQ(BytesOf(StoredInfo(3)), BytesOf(DistinctInfo(5)));
  // Without deleteFiles only the records go; the files stay on disk and the history marks them as
  // kept.
  EXPECT_TRUE(hostExists("FILES/A.ZIP"));
  EXPECT_TRUE(hostExists("FILES/B.ZIP"));
  EXPECT_EQ(storedAreaRecord(kArea).fileCount.get(), 3);
  ASSERT_EQ(history_.size(), 1u);
  EXPECT_EQ(history_[0].kind, "rm");
  ASSERT_EQ(history_[0].records.size(), 2u);
  EXPECT_EQ(history_[0].records[0].fate, kFateKept);
  // Positions count from 0 in the index as it was before the removal, where A.ZIP stood second,
  // after C.ZIP.
  EXPECT_EQ(history_[0].records[0].position, 1);

  // The second removal runs on the base the first one left. Its history entry is read with back(),
  // since the first removal's entry is still in front of it.
  request.names = {"C.ZIP"};
  request.deleteFiles = true;
  EXPECT_TRUE(RemoveRecords(dos_, kDataDir, board_.working, request).done());
  EXPECT_FALSE(hostExists("FILES/C.ZIP"));
  EXPECT_EQ(history_.back().records[0].fate, kFateDeleted);
}

// Checks two separate reasons for leaving the base alone, first a failed history and then a dry
// run, against the same starting bytes for remove, sort and move.
TEST_F(RecordCommandsTest, ARewriteWhoseHistoryFailsAndADryRunChangeNothing) {
  writeFiveFiles();
  const std::string before = baseBytes();
  historyWorks_ = false;
  RemoveRequest remove;
  remove.names = {"A.ZIP"};
  remove.rewrite = rewrite();
  const RemoveReport removed = RemoveRecords(dos_, kDataDir, board_.working, remove);
  EXPECT_TRUE(removed.historyFailed);
  SortRequest sort;
  sort.rewrite = rewrite();
  EXPECT_TRUE(SortBase(dos_, kDataDir, board_.working, sort).historyFailed);
  MoveRequest move;
  move.names = {"A.ZIP"};
  move.rewrite = rewrite();
  EXPECT_TRUE(MoveRecords(dos_, kDataDir, board_.working, second_, move).historyFailed);
  EXPECT_EQ(baseBytes(), before);
  EXPECT_TRUE(hostExists("FILES/A.ZIP"));
  historyWorks_ = true;
  remove.rewrite.dryRun = sort.rewrite.dryRun = move.rewrite.dryRun = true;
  // A dry run still delivers its plan: one file to remove, five places in the sort order, one file
  // to move.
  EXPECT_EQ(RemoveRecords(dos_, kDataDir, board_.working, remove).files.size(), 1u);
  EXPECT_EQ(SortBase(dos_, kDataDir, board_.working, sort).order.size(), 5u);
  EXPECT_EQ(MoveRecords(dos_, kDataDir, board_.working, second_, move).files.size(), 1u);
  EXPECT_EQ(baseBytes(), before);
  // Six calls leave three entries in total. A completed move alone would have added two, one for
  // each area.
  EXPECT_TRUE(history_.size() == 3u);
}

// A pack that starts over (the board replaced n.idx under it) plans again on the base it then
// reads: each command's history entry is written once, for the plan the replace carried out.
TEST_F(RecordCommandsTest, ARewriteWhosePackStartsOverWritesItsHistoryOnce) {
  enum class Command { kRemove, kSort, kMove };
  // Each round starts from scratch: area 1 is rebuilt, area 2 is emptied down to its header, and
  // the history is cleared so that its size counts this round's entries alone.
  for (Command command : {Command::kRemove, Command::kSort, Command::kMove}) {
    writeFiveFiles();
    std::filesystem::remove_all(host("FILES2"));
    std::filesystem::create_directories(host("FILES2"));
    scratch_.write("DATA/2.idx", "");
    scratch_.write("DATA/2.cvn", BytesOf(testing::DistinctHeader()));
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, kSecond, second_));
    history_.clear();
    RewriteOptions options = rewrite();
    bool replaced = false;
    // Once, while the new base is written: n.idx replaced by a copy of itself, another file.
    options.onStep = [&](PackStep step) {
      // The replacement happens once per round. Without the flag, each new start would reach this
      // step again and find the index replaced yet again.
      if (step != PackStep::kRecordsWritten || replaced)
        return;
      replaced = true;
      // Writing a second file and renaming it over the index keeps the bytes equal but makes it a
      // different file. Writing into 1.idx directly would not give the name to another file, so
      // the case would not arise.
      scratch_.write("DATA/1.idx.new", dataFile("1.idx"));
      std::filesystem::rename(host("DATA/1.idx.new"), host("DATA/1.idx"));
    };
    std::size_t expected = 1;
    if (command == Command::kRemove) {
      RemoveRequest request;
      request.names = {"B.ZIP"};
      request.rewrite = options;
      const RemoveReport report = RemoveRecords(dos_, kDataDir, board_.working, request);
      EXPECT_TRUE(report.done());
      EXPECT_EQ(report.files.size(), 1u);
    } else if (command == Command::kSort) {
      SortRequest request;
      request.rewrite = options;
      EXPECT_TRUE(SortBase(dos_, kDataDir, board_.working, request).done());
    } else {
      MoveRequest request;
      request.names = {"B.ZIP"};
      request.targetDosDir = kSecondPath;
      request.rewrite = options;
      const MoveReport report = MoveRecords(dos_, kDataDir, board_.working, second_, request);
      EXPECT_TRUE(report.done());
      ASSERT_EQ(report.files.size(), 1u);
      EXPECT_EQ(report.files[0].outcome, MoveOutcome::kMoved);
      expected = 2; // its first area's entry and its second's
    }
    const int kind = static_cast<int>(command);
    EXPECT_TRUE(replaced) << kind;
    // An entry written for each plan would show here as a second one for remove or sort, since the
    // pack plans once before the replacement and once after it.
    ASSERT_EQ(history_.size(), expected) << kind << ": the pack started over, one entry each";
    EXPECT_EQ(history_[0].area, kArea) << kind;
    // A sort touches the whole base, so its entry holds all five records; a remove or a move
    // records just B.ZIP.
    EXPECT_EQ(history_[0].records.size(), command == Command::kSort ? 5u : 1u) << kind;
    EXPECT_EQ(names(kArea).size(), command == Command::kSort ? 5u : 4u) << kind;
  }
}

// One row of the table: how to sort, and the file names in the order expected from it.
struct SortCase {
  SortKey key;
  bool reverse;
  std::vector<std::string> order;
};

// Needs no board or scratch directory, because SortOrder works on records in memory.
class SortOrderTest : public ::testing::TestWithParam<SortCase> {};

// The input holds ties under each key but the name, mixed case, and one text that is no date, so
// stability and comparison rules show in the resulting order.
TEST_P(SortOrderTest, IsStableAndComparesDatesAsDates) {
  // name, date, size, uploader
  const std::vector<std::tuple<std::string, std::string, int, std::string>> files = {
      {"b.zip", "12/31/1999", 300, "zed"}, {"A.ZIP", "01/01/2000", 100, "Amy"},
      {"C.ZIP", "02/15/1993", 300, "amy"}, {"D.ZIP", "not a date", 200, "Bob"},
      {"E.ZIP", "01/01/2000", 100, "bob"},
  };
  std::vector<PlannedRecord> records;
  for (const auto &[name, date, size, uploader] : files) {
    PlannedRecord r;
    // The position equals the record's subscript in the vector, which is what lets the loop below
    // use the values SortOrder returns to look names up.
    r.position = static_cast<int64_t>(records.size());
    r.index = NewFileIndexRecord(name, 1);
    r.info = NewFileInfoRecord(uploader, date, size);
    r.described = true;
    records.push_back(r);
  }
  std::vector<std::string> got;
  for (int64_t p : SortOrder(records, GetParam().key, GetParam().reverse))
    got.push_back(records[static_cast<std::size_t>(p)].index.fileName.get());
  EXPECT_EQ(got, GetParam().order);
}

// By date, D.ZIP has no valid date and comes first, then 1993, 1999 and 2000; compared as text,
// 12/31/1999 would wrongly follow 01/01/2000. Reversed, A.ZIP still precedes E.ZIP although both
// are dated 01/01/2000: ties keep their input order in both directions, so a reversed result is
// not simply the forward one read backwards. Names and uploaders ignore case, as with Amy before
// amy by input order.
INSTANTIATE_TEST_SUITE_P(
    Keys, SortOrderTest,
    ::testing::Values(
        SortCase{SortKey::kName, false, {"A.ZIP", "b.zip", "C.ZIP", "D.ZIP", "E.ZIP"}},
        SortCase{SortKey::kName, true, {"E.ZIP", "D.ZIP", "C.ZIP", "b.zip", "A.ZIP"}},
        SortCase{SortKey::kDate, false, {"D.ZIP", "C.ZIP", "b.zip", "A.ZIP", "E.ZIP"}},
        SortCase{SortKey::kDate, true, {"A.ZIP", "E.ZIP", "b.zip", "C.ZIP", "D.ZIP"}},
        SortCase{SortKey::kSize, false, {"A.ZIP", "E.ZIP", "D.ZIP", "b.zip", "C.ZIP"}},
        SortCase{SortKey::kSize, true, {"b.zip", "C.ZIP", "D.ZIP", "A.ZIP", "E.ZIP"}},
        SortCase{SortKey::kUploader, false, {"A.ZIP", "C.ZIP", "D.ZIP", "E.ZIP", "b.zip"}}));

TEST_F(RecordCommandsTest, SortBesideABoardAppendingUploadsKeepsEveryUploadBehindTheSorted) {
  writeFiveFiles();
  SortRequest request;
  request.rewrite = rewrite();
  int uploads = 0;
  // Uploads land while the new base is written, before the check, between the renames and
  // after them; one is cut between its description and its index record by a rename.
  std::set<PackStep> seen;
  // The name and description number of the upload that is split, carried from the step that
  // appends its description to the later step that appends its index record.
  std::string split;
  int64_t splitAt = 0;
  request.rewrite.onStep = [&](PackStep step) {
    const std::string data = host("DATA"), files = host("FILES");
    if (!seen.insert(step).second)
      return; // one upload at each moment, or the board would never let the sort finish
    switch (step) {
    case PackStep::kOldBaseOpened:
    case PackStep::kRecordsWritten:
    case PackStep::kTemporariesSynced:
    case PackStep::kInfoReplaced:
      // A complete upload, with description and index record landing in the same pair of files or
      // across one rename, depending on the step.
      ASSERT_TRUE(testing::BoardUpload(data, files, testing::UploadName(++uploads)));
      break;
    case PackStep::kJournalWritten: {
      // Split by the renames: the description reaches the old n.cvn, its index record the new
      // n.idx, which the join re-points.
      split = testing::UploadName(++uploads);
      // The file exists at its full 1500 bytes before its records do, and the description states
      // the same size.
      std::ofstream(files + "/" + split, std::ios::binary) << std::string(1500, 'u');
      FileInfoRecord info = NewFileInfoRecord("Board", "01/01/2024", 1500);
      // The description is derived from the file name, so a record joined to the wrong upload can
      // be told apart afterwards.
      info.description.setClearingRest(testing::UploadDescription(split));
      splitAt = testing::BoardAppend(data + "/1.cvn", &info, sizeof info);
      // The header occupies slot 0 of this file, so an appended description has number 1 or
      // higher. The index file has no header, which is why its check below accepts 0.
      ASSERT_GE(splitAt, 1);
      break;
    }
    case PackStep::kIndexReplaced: {
      // The number refers to the description file as it was before the renames. The sort has to
      // correct it, or this upload would point at another record in the new file.
      const FileIndexRecord index = NewFileIndexRecord(split, static_cast<int32_t>(splitAt));
      ASSERT_GE(testing::BoardAppend(data + "/1.idx", &index, sizeof index), 0);
      break;
    }
    default:
      break;
    }
  };
  const SortReport report = SortBase(dos_, kDataDir, board_.working, request);
  ASSERT_TRUE(report.done()) << report.ioResult << " replaced " << report.pack.replaced
                             << " changing " << report.pack.keptChanging << " flush "
                             << report.pack.flushFailed << " totals " << report.pack.totalsWritten;
  const std::vector<std::string> got = names(kArea);
  ASSERT_EQ(got.size(), 5u + static_cast<std::size_t>(uploads));
  // Just the first five places are fixed. The uploads must come after them, and their order among
  // themselves is left open.
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5),
            (std::vector<std::string>{"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"}));
  const std::map<std::string, int> registered =
      testing::ExpectEveryDescriptionItsFile(host("DATA"));
  // Exactly 1 rules out both a lost upload and one registered twice, for instance by being copied
  // into the new base and then joined again.
  for (int n = 1; n <= uploads; ++n)
    EXPECT_EQ(registered.at(testing::UploadName(n)), 1) << n;
  // The sorted records are numbered by their places, each description whole.
  const std::vector<FileIndexRecord> index = storedIndex(kArea);
  const int original[] = {2, 4, 1, 5, 3}; // A.ZIP was record 2, B.ZIP 4, ...
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(index[static_cast<std::size_t>(i)].infoRecordNo.get(), i + 1);
    EXPECT_EQ(BytesOf(StoredInfo(static_cast<std::size_t>(i + 1))),
              BytesOf(DistinctInfo(original[i])));
  }
}

// A sort measures its files one by one where a pack lists the directory: the totals it writes
// are still those of a recount on disk, whatever the spelling of a file, a file gone or grown,
// and whatever the area record held before; a record without its description gets one sized
// from its file.
TEST_F(RecordCommandsTest, SortWritesTheTotalsOfARecountOnDisk) {
  writeFiveFiles();
  // E.ZIP has description number 0, meaning none, and the file holds four descriptions for five
  // index records. The sort has to make the fifth.
  WriteBase({{"C.ZIP", 3}, {"A.ZIP", 1}, {"E.ZIP", 0}, {"B.ZIP", 2}, {"D.ZIP", 4}}, 4);
  // Figures that fit neither the base nor the disk, so totals carried over or adjusted from the
  // stored ones would show.
  writeAreaRecords(99, 999);
  // On a host that tells case apart, B.ZIP is no longer found under the spelling in the index, so
  // its size has to come from a search that ignores case.
  std::filesystem::rename(host("FILES/B.ZIP"), host("FILES/b.zip"));
  std::filesystem::remove(host("FILES/D.ZIP"));
  WriteAreaFile("E.ZIP", 10 * 1024);
  SortRequest request;
  request.rewrite = rewrite();
  const SortReport report = SortBase(dos_, kDataDir, board_.working, request);
  ASSERT_TRUE(report.done());
  EXPECT_EQ(report.pack.descriptionsMade, 1);
  // Sorted by name, E.ZIP takes the fifth place, so its new description is record 5. The size is
  // that of the file after it grew to 10 KB, not the earlier 5500 bytes.
  EXPECT_EQ(storedInfo(kArea, 5).fileSize.get(), 10 * 1024) << "E.ZIP, its description new";
  EXPECT_EQ(storedInfo(kArea, 5).uploaderName.get(), "Sysop");
  DirectorySizes files;
  ASSERT_TRUE(files.read(dos_, kFilePath));
  int16_t count = 0;
  int32_t kilobytes = 0;
  ASSERT_TRUE(CountBaseTotals(dos_, kDataDir, kArea, files, count, kilobytes));
  EXPECT_EQ(storedAreaRecord(kArea).fileCount.get(), 5);
  // In the order A, B, C, D, E: 1100, 2200 and 3300 bytes count as 1, 2 and 3 with the fraction
  // dropped, the missing D.ZIP as 1, and 10240 bytes as 10, which makes 17.
  EXPECT_EQ(storedAreaRecord(kArea).totalKilobytes.get(), 1 + 2 + 3 + 1 + 10) << "D.ZIP counts 1";
  EXPECT_EQ(storedAreaRecord(kArea).totalKilobytes.get(), kilobytes);
}

// The area directory gone once the sort has begun (renamed away, a drive unmapped): a file not
// found under its own spelling cannot be looked for in the listing, and the sort fails with
// nothing changed rather than count a present file as missing.
TEST_F(RecordCommandsTest, SortWhoseDirectoryGoesMeanwhileChangesNothing) {
  writeFiveFiles();
  // The changed spelling is what sends the sort to the directory listing; the rename below then
  // takes the directory away.
  std::filesystem::rename(host("FILES/B.ZIP"), host("FILES/b.zip"));
  const std::string before = baseBytes();
  SortRequest request;
  request.rewrite = rewrite();
  request.rewrite.onStep = [&](PackStep step) {
    if (step == PackStep::kOldBaseOpened)
      std::filesystem::rename(host("FILES"), host("FILES.OLD"));
  };
  const SortReport report = SortBase(dos_, kDataDir, board_.working, request);
  EXPECT_FALSE(report.done());
  EXPECT_FALSE(report.pack.replaced);
  // The error is that of a missing path, which sets a vanished directory apart from a single file
  // that is not there.
  EXPECT_EQ(report.ioResult, dos::kIoPathNotFound);
  EXPECT_EQ(baseBytes(), before);
  // The sort gives up before it records anything, so no entry describes a change that did not
  // happen.
  EXPECT_TRUE(history_.empty());
}

TEST_F(RecordCommandsTest, MoveCarriesEveryFieldAndRefusesANameTakenInTheOtherArea) {
  writeFiveFiles();
  // This file lies in the second directory without being listed in area 2's base. The name still
  // counts as taken, so a move looks at the disk as well as the index.
  scratch_.write("FILES2/D.ZIP", "another D");
  // The first round moves A.ZIP with copyAlways off, the second B.ZIP with it on. Both must end
  // alike, with the file in the second directory and gone from the first.
  for (bool copy : {false, true}) {
    MoveRequest request;
    request.names = {copy ? "B.ZIP" : "A.ZIP", "D.ZIP"};
    request.targetDosDir = kSecondPath;
    request.rewrite = rewrite();
    request.copyAlways = copy;
    const MoveReport report = MoveRecords(dos_, kDataDir, board_.working, second_, request);
    ASSERT_EQ(report.refusal, MoveRefusal::kNone);
    ASSERT_EQ(report.files.size(), 2u);
    EXPECT_EQ(report.files[0].outcome, MoveOutcome::kMoved) << copy;
    EXPECT_EQ(report.files[1].outcome, MoveOutcome::kNameTaken);
    EXPECT_TRUE(report.targetTotalsWritten);
  }
  EXPECT_EQ(names(kArea), (std::vector<std::string>{"C.ZIP", "E.ZIP", "D.ZIP"}));
  EXPECT_EQ(names(kSecond), (std::vector<std::string>{"A.ZIP", "B.ZIP"}));
  // Records 2 and 4 of area 1 become 1 and 2 of area 2 with all bytes equal, including those no
  // named field setter touched.
  EXPECT_EQ(BytesOf(storedInfo(kSecond, 1)), BytesOf(DistinctInfo(2)));
  EXPECT_EQ(BytesOf(storedInfo(kSecond, 2)), BytesOf(DistinctInfo(4)));
  EXPECT_EQ(scratch_.read("FILES2/A.ZIP"), std::string(1100, 'x'));
  EXPECT_EQ(scratch_.read("FILES2/B.ZIP"), std::string(2200, 'x'));
  EXPECT_EQ(scratch_.read("FILES2/D.ZIP"), "another D");
  EXPECT_FALSE(hostExists("FILES/A.ZIP"));
  EXPECT_FALSE(hostExists("FILES/B.ZIP"));
  EXPECT_EQ(storedAreaRecord(kArea).fileCount.get(), 3);
  EXPECT_EQ(storedAreaRecord(kSecond).fileCount.get(), 2);
  EXPECT_EQ(storedAreaRecord(kSecond).totalKilobytes.get(), 1 + 2); // by their sizes on disk
  // Per move: the records leaving area 1, then the records area 2 is about to gain.
  ASSERT_EQ(history_.size(), 4u);
  EXPECT_EQ(history_[0].area, kArea);
  EXPECT_EQ(history_[0].records[0].fate, MovedFate(kSecondPath));
  EXPECT_EQ(history_[1].area, kSecond);
  EXPECT_EQ(history_[1].records[0].fate, AddedFromFate(kFilePath));
}

TEST_F(RecordCommandsTest, ImportSetsOnlyNewDescriptionsUnlessUpdatingAndAddsListedFiles) {
  writeFiveFiles();
  {
    // A.ZIP is still "None."; the others have descriptions of their own.
    FileInfoRecord none = DistinctInfo(2);
    none.description.set(kNewFileDescription);
    std::string bytes = dataFile("1.cvn");
    // Overwrites slot 2, A.ZIP's description, in a copy of the file; the header in slot 0 makes
    // the offset twice the record size.
    std::memcpy(bytes.data() + 2 * sizeof none, &none, sizeof none);
    scratch_.write("DATA/1.cvn", bytes);
  }
  WriteAreaFile("NEW.ZIP", 2048);
  ImportRequest request;
  // Six lines of text give five results: the second line continues A.ZIP's description instead of
  // naming a file. That is why the malformed last line is result 4 but carries line number 6.
  request.list = "A.ZIP Listed A\r\n  | more A\r\nB.ZIP Listed B\r\nNEW.ZIP New one\r\n"
                 "GONE.ZIP Gone\r\nbad:line\r\n";
  request.format = ListFormat::kFilesBbs;
  request.addMissing = true;
  request.uploaderName = "Sysop";
  request.dateText = "01/01/2024";
  request.history = keepingHistory();
  const ImportReport report = ImportList(dos_, kDataDir, board_.working, request);
  ASSERT_TRUE(report.baseOpened);
  std::vector<ImportOutcome> outcomes;
  for (const ImportedLine &line : report.lines)
    outcomes.push_back(line.outcome);
  EXPECT_EQ(outcomes, (std::vector<ImportOutcome>{
                          ImportOutcome::kSet, ImportOutcome::kKept, ImportOutcome::kAdded,
                          ImportOutcome::kNotInDirectory, ImportOutcome::kUnparsable}));
  EXPECT_EQ(report.lines[4].lineNumber, 6u);
  FileInfoRecord expected = DistinctInfo(2);
  expected.description.set("Listed A");
  expected.extendedLines[0].set("more A");
  // Setting a description replaces its whole text, so extended lines the list does not supply are
  // emptied. The uploader, the date and the remaining bytes stay.
  for (std::size_t k = 1; k < kExtendedLineCount; ++k)
    expected.extendedLines[k].set("");
  EXPECT_EQ(BytesOf(StoredInfo(2)), BytesOf(expected));
  EXPECT_EQ(BytesOf(StoredInfo(4)), BytesOf(DistinctInfo(4)));
  EXPECT_EQ(names(kArea).back(), "NEW.ZIP");
  EXPECT_EQ(StoredInfo(6).description.get(), "New one");
  EXPECT_EQ(StoredInfo(6).fileSize.get(), 2048);
  EXPECT_EQ(storedAreaRecord(kArea).fileCount.get(), 6);
  // One entry covers the import, with the overwritten A.ZIP and the added NEW.ZIP. B.ZIP was kept
  // and so does not appear in it.
  ASSERT_EQ(history_.size(), 1u);
  ASSERT_EQ(history_[0].records.size(), 2u);
  EXPECT_EQ(history_[0].records[0].fate, kFateOverwritten);
  EXPECT_EQ(history_[0].records[1].fate, kFateAdded);

  // B.ZIP has a description of its own and was kept the first time; with update set, the same line
  // now replaces it.
  request.update = true;
  request.addMissing = false;
  request.list = "B.ZIP Listed B\n";
  ImportList(dos_, kDataDir, board_.working, request);
  EXPECT_EQ(StoredInfo(4).description.get(), "Listed B");
}

// More records than one hold of the lock writes, listed in another order than the base's: every
// third record is "None." and gets its line, every other record keeps every byte; the same with
// the history (decided first, then written) and without it (decided as each is written).
TEST_F(RecordCommandsTest, ImportOfHundredsOfLinesWritesOnlyTheNewDescriptionsAcrossLockHolds) {
  constexpr int kFiles = 700;
  for (const bool withHistory : {false, true}) {
    std::vector<std::string> names;
    for (int n = 1; n <= kFiles; ++n)
      names.push_back("F" + std::to_string(n) + ".ZIP");
    WriteBase(names);
    std::string bytes = dataFile("1.cvn");
    // One slot more than there are files, so the subscript equals the description number and slot
    // 0 stands for the header.
    std::vector<FileInfoRecord> expected(kFiles + 1);
    std::string list;
    // Counting down puts F700.ZIP first in the list while it is last in the base, so matching must
    // go by name and not by place.
    for (int n = kFiles; n >= 1; --n) {
      FileInfoRecord record = DistinctInfo(n);
      if (n % 3 == 0)
        record.description.set(kNewFileDescription);
      std::memcpy(bytes.data() + static_cast<std::size_t>(n) * sizeof record, &record,
                  sizeof record);
      expected[static_cast<std::size_t>(n)] = record;
      if (n % 3 == 0) {
        expected[static_cast<std::size_t>(n)].description.set("Listed " + std::to_string(n));
        for (std::size_t k = 0; k < kExtendedLineCount; ++k)
          expected[static_cast<std::size_t>(n)].extendedLines[k].set("");
      }
      // Listed in lower case against upper-case names in the base, and for the records to be kept
      // as well, so those are really offered a new text.
      list += "f" + std::to_string(n) + ".zip Listed " + std::to_string(n) + "\r\n";
    }
    scratch_.write("DATA/1.cvn", bytes);
    history_.clear();
    ImportRequest request;
    request.list = list;
    request.format = ListFormat::kFilesBbs;
    if (withHistory)
      request.history = keepingHistory();
    const ImportReport report = ImportList(dos_, kDataDir, board_.working, request);
    ASSERT_TRUE(report.baseOpened) << withHistory;
    // Of 700 records, 233 are divisible by 3 and get set; the other 467 are kept.
    EXPECT_EQ(report.count(ImportOutcome::kSet), static_cast<std::size_t>(kFiles / 3));
    EXPECT_EQ(report.count(ImportOutcome::kKept), static_cast<std::size_t>(kFiles - kFiles / 3));
    const std::string stored = dataFile("1.cvn");
    ASSERT_EQ(stored.size(), bytes.size());
    for (int n = 1; n <= kFiles; ++n)
      ASSERT_EQ(stored.substr(static_cast<std::size_t>(n) * sizeof(FileInfoRecord),
                              sizeof(FileInfoRecord)),
                BytesOf(expected[static_cast<std::size_t>(n)]))
          << n << (withHistory ? " with history" : "");
    // One entry for the whole import, even though the records are written over several holds of
    // the lock.
    EXPECT_EQ(history_.size(), withHistory ? 1u : 0u);
  }
}

TEST_F(RecordCommandsTest, ImportOfAUtf8ListStoresCodePage437AndRefusesWhatItCannotHold) {
  writeFiveFiles();
  // Descriptions 1 and 3 belong to C.ZIP and E.ZIP. Both are made replaceable, so E.ZIP staying as
  // it is can be due only to its text.
  for (int n : {1, 3}) {
    FileInfoRecord none = DistinctInfo(n);
    none.description.set(kNewFileDescription);
    std::string bytes = dataFile("1.cvn");
    std::memcpy(bytes.data() + static_cast<std::size_t>(n) * sizeof none, &none, sizeof none);
    scratch_.write("DATA/1.cvn", bytes);
  }
  ImportRequest request;
  request.list = "C.ZIP Caf\xC3\xA9 \xE2\x95\x94\n" // e acute, a double box corner
                 "E.ZIP Snow \xE2\x98\x83\n";       // no code page 437 form
  request.encoding = ListEncoding::kUtf8;
  const ImportReport report = ImportList(dos_, kDataDir, board_.working, request);
  ASSERT_EQ(report.lines.size(), 2u);
  EXPECT_EQ(report.lines[0].outcome, ImportOutcome::kSet);
  EXPECT_EQ(report.lines[1].outcome, ImportOutcome::kUnparsable);
  EXPECT_EQ(report.lines[1].lineNumber, 2u);
  // In code page 437 the accented e is byte 82 and the double corner is C9, both in hexadecimal,
  // so five UTF-8 bytes become two.
  EXPECT_EQ(StoredInfo(1).description.get(), "Caf\x82 \xC9");
  // A line with one character that cannot be stored is refused whole; no shortened or substituted
  // text reaches the record.
  EXPECT_EQ(StoredInfo(3).description.get(), kNewFileDescription);
}

TEST(FitListLines, WrapsLongLinesAtWordsAndCountsWhatDoesNotFit) {
  std::size_t dropped = 0;
  const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu";
  const auto lines = FitListLines({words, "", "x"}, dropped);
  // The first piece is exactly 50 characters long and breaks at a space, which is dropped. The
  // empty line is kept as a line of its own.
  EXPECT_EQ(lines, (std::vector<std::string>{"alpha beta gamma delta epsilon zeta eta theta iota",
                                             "kappa lambda mu", "", "x"}));
  EXPECT_EQ(dropped, 0u);
  FitListLines({"1", "2", "3", "4", "5", "6", "7", std::string(120, 'z')}, dropped);
  // Seven short lines plus 120 letters cut into 50, 50 and 20 make ten, of which six fit. A word
  // longer than a line is split, since it has no space to break at.
  EXPECT_EQ(dropped, 4u); // the long line wraps into three
}

TEST(FieldText, RefusesControlCharactersAndTooLongTextsUnlessCutOnPurpose) {
  std::string error;
  EXPECT_EQ(FieldText("fine", 10, false, error), "fine");
  EXPECT_FALSE(FieldText("tab\there", 10, false, error));
  // The message gives the character's code, because a control character would not be visible if it
  // were printed.
  EXPECT_NE(error.find("code 9"), std::string::npos);
  EXPECT_FALSE(FieldText(std::string(11, 'x'), 10, false, error));
  EXPECT_NE(error.find("11 characters"), std::string::npos);
  // The same 11 characters pass once cutting is allowed, shortened to the limit of 10.
  EXPECT_EQ(FieldText(std::string(11, 'x'), 10, true, error), std::string(10, 'x'));
  // Single digits are padded and the year 99 becomes 1999. The checks below follow the calendar:
  // February 29 exists in 2024 but not in 2023, and there is no month 13.
  EXPECT_EQ(NormalDate("2/3/99"), "02/03/1999");
  EXPECT_EQ(NormalDate("02/29/2024"), "02/29/2024");
  EXPECT_FALSE(NormalDate("02/29/2023"));
  EXPECT_FALSE(NormalDate("13/01/2000"));
}

} // namespace
} // namespace cvfb::maintenance
