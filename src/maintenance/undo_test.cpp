// Each operation that removes or overwrites records, then undo: every record of the area is back
// as it was (its fields byte for byte, at a new position where it was registered again), and an
// upload the board made in between is still there. Then the undo of the undo, and records
// changed again since.
#include "maintenance/undo.h"

#include "archive/archive_test_support.h"
#include "filebase/history.h"
#include "maintenance/describe.h"
#include "maintenance/pack.h"
#include "maintenance/pack_test_support.h"
#include "maintenance/repair.h"
#include "maintenance/take_offline.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace cvfb::maintenance {

using namespace filebase;
namespace {

using archive::testing::ArchiveFormat;
using archive::testing::WriteArchive;
using bbsdata::BytesOf;
using testing::BoardFixture;
using testing::DistinctInfo;

constexpr const char *kUpload = "UPLOAD.ZIP";

// A file's records as the base holds them: the index record without its infoRecordNo (which a
// record registered again gets anew), and the description record whole.
struct Pair {
  std::string index; // bytes 0..12
  std::string info;
  bool operator==(const Pair &) const = default;
};
using Records = std::map<std::string, Pair>;

class UndoTest : public BoardFixture {
protected:
  void SetUp() override {
    BoardFixture::SetUp();
    std::filesystem::create_directories(host("OLD"));
    WriteBase({"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"});
    for (const char *name : {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"}) {
      WriteAreaFile(name, 3000);
    }
    WriteAreaRecord(4, 12);
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, testing::kArea, board_.working));
  }

  Records Stored() const {
    Records records;
    const auto index = StoredIndex();
    for (const FileIndexRecord &record : index) {
      const std::string bytes = BytesOf(record);
      records[record.fileName.get()] = {bytes.substr(0, 13),
                                        BytesOf(StoredInfo(record.infoRecordNo.get()))};
    }
    return records;
  }

  // The board's own upload: the file, then its description and index record appended.
  void BoardUploads() {
    WriteAreaFile(kUpload, 100);
    FileBase base(dos_, kDataDir, testing::kArea);
    ASSERT_TRUE(base.open());
    int32_t no = 0;
    FileInfoRecord info = DistinctInfo(9);
    ASSERT_TRUE(base.appendFile(kUpload, info, no));
    base.close();
  }

  UndoReport Undo(std::optional<uint64_t> id = std::nullopt) {
    EXPECT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, testing::kArea, board_.working));
    UndoRequest request;
    request.id = id;
    request.action = "cvfbedit undo 1";
    request.uploaderName = "Sysop";
    request.dateText = "01/01/2024";
    return UndoHistoryEntry(board_, request);
  }

  PackReport Pack(const std::map<std::string, std::string> &fates = {}) {
    PackOptions options;
    options.uploaderName = "Sysop";
    options.dateText = "01/01/2024";
    options.history.action = "pack";
    options.history.fates = fates;
    EXPECT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, testing::kArea, board_.working));
    return PackFileBase(dos_, kDataDir, board_.working, options);
  }

  OfflineReport Offline(const std::vector<std::string> &names, bool move) {
    EXPECT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, testing::kArea, board_.working));
    const OfflineReport report =
        MoveOrDeleteFiles(board_, OfflineRequest{names, move, move ? "C:\\OLD\\" : ""}, "offline");
    Pack(report.fates);
    return report;
  }

  void WriteInfo(std::size_t no, const FileInfoRecord &info) {
    std::string bytes = dataFile("1.cvn");
    bytes.replace(no * sizeof info, sizeof info, BytesOf(info));
    scratch_.write("DATA/1.cvn", bytes);
  }

  // Every record of `before` is back, the upload is there, and nothing else is.
  void ExpectAsBeforeWithTheUpload(const Records &before) {
    Records now = Stored();
    ASSERT_EQ(now.count(kUpload), 1u) << "the board's upload is kept";
    EXPECT_EQ(now[kUpload].info, BytesOf(DistinctInfo(9)));
    now.erase(kUpload);
    EXPECT_EQ(now, before);
  }

  static std::vector<UndoOutcome> Outcomes(const UndoReport &report) {
    std::vector<UndoOutcome> outcomes;
    for (const UndoneRecord &record : report.records) {
      outcomes.push_back(record.outcome);
    }
    return outcomes;
  }
};

// The empty mount: the pack is forced while the files are away, and undo, once they are back,
// registers each again with its own description.
TEST_F(UndoTest, PackThenUndoOnceTheFilesAreBack) {
  const Records before = Stored();
  std::filesystem::rename(host("FILES"), host("AWAY"));
  std::filesystem::create_directories(host("FILES"));
  PackOptions options;
  options.guard.force = true;
  options.history.action = "pack";
  ASSERT_TRUE(PackFileBase(dos_, kDataDir, board_.working, options).replaced);
  ASSERT_TRUE(StoredIndex().empty());
  BoardUploads();
  std::filesystem::remove_all(host("AWAY/" + std::string(kUpload)));
  for (const auto &entry : std::filesystem::directory_iterator(host("AWAY"))) {
    std::filesystem::rename(entry.path(), host("FILES/" + entry.path().filename().string()));
  }

  const UndoReport report = Undo();

  EXPECT_EQ(report.refusal, UndoRefusal::kNone);
  EXPECT_EQ(report.count(UndoOutcome::kRegistered), 4u);
  ExpectAsBeforeWithTheUpload(before);
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), 4) << "the pack's 0, and the 4 registered";
  ASSERT_TRUE(report.historyId.has_value());
}

TEST_F(UndoTest, OfflineToADirectoryThenUndoMovesTheFilesBack) {
  const Records before = Stored();
  const std::string bytes = scratch_.read("FILES/B.ZIP");
  Offline({"B.ZIP", "C.ZIP"}, true);
  ASSERT_EQ(StoredIndex().size(), 2u);
  ASSERT_TRUE(hostExists("OLD/B.ZIP"));
  BoardUploads();

  const UndoReport report = Undo();

  EXPECT_EQ(Outcomes(report), (std::vector{UndoOutcome::kMovedBack, UndoOutcome::kMovedBack}));
  ExpectAsBeforeWithTheUpload(before);
  EXPECT_EQ(scratch_.read("FILES/B.ZIP"), bytes);
  EXPECT_FALSE(hostExists("OLD/B.ZIP"));
  // The entry offline wrote before the moves is as it was now, and is marked so.
  const UndoReport second = Undo();
  EXPECT_EQ(second.refusal, UndoRefusal::kNone);
  EXPECT_EQ(second.changes(), 0u);
  EXPECT_EQ(Undo().refusal, UndoRefusal::kNothingToUndo);
}

// Deleted files cannot come back: said per record, nothing else changed.
TEST_F(UndoTest, OfflineDeleteThenUndoSaysTheFileWasDeleted) {
  Offline({"B.ZIP"}, false);
  BoardUploads();
  const Records after = Stored();

  const UndoReport report = Undo();

  EXPECT_EQ(Outcomes(report), (std::vector{UndoOutcome::kFileDeleted}));
  EXPECT_EQ(report.failures(), 1u);
  EXPECT_EQ(Stored(), after);
}

TEST_F(UndoTest, RepairThenUndoPutsBackWhatItDroppedAndOverwrote) {
  // A length byte beyond its field on C's description, and a description no record names.
  FileInfoRecord c = StoredInfo(3);
  reinterpret_cast<uint8_t *>(&c)[51] = 60;
  WriteInfo(3, c);
  scratch_.write("DATA/1.cvn", dataFile("1.cvn") + BytesOf(DistinctInfo(5)));
  const Records before = Stored();
  const std::string unnamed = BytesOf(DistinctInfo(5));
  RepairOptions options;
  options.uploaderName = "Sysop";
  options.dateText = "01/01/2024";
  ASSERT_EQ(RepairFileBase(dos_, kDataDir, board_.working, options).outcome,
            RepairOutcome::kRepaired);
  ASSERT_NE(Stored(), before);
  BoardUploads();

  const UndoReport report = Undo();

  EXPECT_EQ(report.failures(), 0u);
  ExpectAsBeforeWithTheUpload(before);
  EXPECT_NE(dataFile("1.cvn").find(unnamed), std::string::npos) << "the unnamed one is back";
}

TEST_F(UndoTest, DescribeForceThenUndoPutsTheHandTypedDescriptionBack) {
  scratch_.write("FILES/A.ZIP",
                 WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "From the archive\r\n"}}));
  const Records before = Stored();
  DescribeRequest request;
  request.names = {"A.ZIP"};
  request.force = true;
  request.action = "describe";
  const DescribeReport described = DescribeArea(dos_, kDataDir, testing::kArea, kFilePath, request);
  ASSERT_EQ(described.count(DescribeOutcome::kDescribed), 1u);
  ASSERT_TRUE(described.historyId.has_value());
  ASSERT_EQ(StoredInfo(1).description.get(), "From the archive");
  BoardUploads();

  const UndoReport report = Undo();

  EXPECT_EQ(Outcomes(report), (std::vector{UndoOutcome::kRestored}));
  ExpectAsBeforeWithTheUpload(before);
}

// Undo of the undo brings the pack's result back; undo of that, the records once more.
TEST_F(UndoTest, UndoOfAnUndoBringsTheResultBack) {
  const Records before = Stored();
  std::filesystem::rename(host("FILES/B.ZIP"), host("B.AWAY"));
  ASSERT_TRUE(Pack().replaced);
  const Records packed = Stored();
  std::filesystem::rename(host("B.AWAY"), host("FILES/B.ZIP"));
  const UndoReport undo = Undo();
  ASSERT_EQ(Stored(), before);
  BoardUploads();

  const UndoReport redo = Undo(undo.historyId);
  EXPECT_EQ(Outcomes(redo), (std::vector{UndoOutcome::kRemoved}));
  Records now = Stored();
  EXPECT_EQ(now.count(kUpload), 1u);
  now.erase(kUpload);
  EXPECT_EQ(now, packed);

  EXPECT_EQ(Outcomes(Undo(redo.historyId)), (std::vector{UndoOutcome::kRegistered}));
  ExpectAsBeforeWithTheUpload(before);
}

// A description changed again since the entry is left, with both texts; an entry that names no
// record any more says so.
TEST_F(UndoTest, ARecordChangedAgainSinceIsReportedAndLeftAlone) {
  scratch_.write("FILES/A.ZIP",
                 WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "Archive text\r\n"}}));
  DescribeRequest request;
  request.force = true;
  DescribeArea(dos_, kDataDir, testing::kArea, kFilePath, request);
  FileInfoRecord typed = StoredInfo(1);
  typed.description.setClearingRest("Typed again by hand");
  WriteInfo(1, typed);
  const Records after = Stored();

  const UndoReport report = Undo();

  ASSERT_EQ(report.records.size(), 1u);
  const UndoneRecord &record = report.records[0];
  EXPECT_EQ(record.outcome, UndoOutcome::kChangedSince);
  ASSERT_TRUE(record.now && record.then);
  EXPECT_EQ(record.now->description.get(), "Typed again by hand");
  EXPECT_EQ(record.then->description.get(), "Description 1");
  EXPECT_EQ(Stored(), after);
  EXPECT_FALSE(report.historyId.has_value()) << "nothing changed, nothing recorded";
}

TEST_F(UndoTest, AnEntryThatIsNotThereIsRefused) {
  EXPECT_EQ(Undo().refusal, UndoRefusal::kNothingToUndo);
  EXPECT_EQ(Undo(7).refusal, UndoRefusal::kNoSuchEntry);
}

// A crash after the entry and before the change: undo finds everything as it was and says so.
TEST_F(UndoTest, AnEntryForAChangeNeverMadeIsRecognised) {
  const Records before = Stored();
  HistoryEntry entry;
  entry.kind = "pack";
  HistoryRecord record;
  record.index = StoredIndex()[1];
  record.info = StoredInfo(2);
  record.fate = kFateMissing;
  entry.records.push_back(record);
  ASSERT_TRUE(AppendHistory(dos_, kDataDir, testing::kArea, entry));

  const UndoReport report = Undo();

  EXPECT_EQ(Outcomes(report), (std::vector{UndoOutcome::kAsItWas}));
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(Undo().refusal, UndoRefusal::kNothingToUndo) << "marked undone";
}

} // namespace
} // namespace cvfb::maintenance
