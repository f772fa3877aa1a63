// The undo of a move between areas reverses the whole move in one step, from either area: the
// files back in the first directory, their records with every field back in the first base and
// out of the second, both totals; each area's history marks its side undone, and the undo of
// that undo makes the move again.
#include "filebase/history.h"
#include "maintenance/move_records.h"
#include "maintenance/pack.h"
#include "maintenance/record_commands_test_support.h"
#include "maintenance/undo.h"

#include <gtest/gtest.h>

#include <map>

namespace cvfb::maintenance {
namespace {

using namespace filebase;
using bbsdata::BytesOf;
using testing::DistinctInfo;
using testing::kArea;

const std::vector<std::string> kNames = {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"};

class MoveUndoTest : public testing::TwoAreaFixture {
protected:
  void SetUp() override {
    TwoAreaFixture::SetUp();
    WriteBase(kNames);
    for (std::size_t n = 0; n < kNames.size(); ++n)
      WriteAreaFile(kNames[n], 1500 * (n + 1));
    writeAreaRecords(4, 0);
    select(kArea);
    ASSERT_TRUE(PackFileBase(dos_, kDataDir, board_.working, {}).totalsWritten)
        << "the totals counted as every operation counts them";
    before_ = state();
  }

  void select(unsigned area) {
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, static_cast<uint8_t>(area),
                                           board_.working));
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, kSecond, second_));
  }

  MoveReport move(const std::vector<std::string> &names) {
    select(kArea);
    MoveRequest request;
    request.names = names;
    request.targetDosDir = kSecondPath;
    request.rewrite.history = AreaHistoryWriter(dos_, kDataDir, "cvfbedit mv");
    return MoveRecords(dos_, kDataDir, board_.working, second_, request);
  }

  UndoReport undo(unsigned area, std::optional<uint64_t> id = std::nullopt, bool dryRun = false) {
    select(area);
    UndoRequest request;
    request.id = id;
    request.dryRun = dryRun;
    request.action = "cvfbedit undo";
    request.uploaderName = "Sysop";
    request.dateText = "01/01/2024";
    return UndoHistoryEntry(board_, request);
  }

  // What a sysop sees of both areas: per area each name with its description record, each
  // directory's files with their sizes, and both areas' totals.
  struct State {
    std::map<std::string, std::string> first, second;
    std::map<std::string, std::string> firstFiles, secondFiles;
    int16_t firstCount = 0, secondCount = 0;
    int32_t firstKilobytes = 0, secondKilobytes = 0;
    bool operator==(const State &) const = default;
    friend std::ostream &operator<<(std::ostream &out, const State &s) {
      const auto names = [&](const std::map<std::string, std::string> &m) {
        for (const auto &[name, bytes] : m)
          out << ' ' << name << '(' << bytes.size() << ')';
      };
      out << "area 1:";
      names(s.first);
      out << " files:";
      names(s.firstFiles);
      out << " totals " << s.firstCount << '/' << s.firstKilobytes << "; area 2:";
      names(s.second);
      out << " files:";
      names(s.secondFiles);
      return out << " totals " << s.secondCount << '/' << s.secondKilobytes;
    }
  };
  State state() const {
    State s;
    const auto records = [this](unsigned area) {
      std::map<std::string, std::string> out;
      for (const FileIndexRecord &record : storedIndex(area))
        out[record.fileName.get()] +=
            BytesOf(storedInfo(area, static_cast<std::size_t>(record.infoRecordNo.get())));
      return out;
    };
    const auto files = [this](const std::string &dir) {
      std::map<std::string, std::string> out;
      for (const auto &entry : std::filesystem::directory_iterator(host(dir)))
        out[entry.path().filename().string()] =
            scratch_.read(dir + "/" + entry.path().filename().string());
      return out;
    };
    s.first = records(kArea);
    s.second = records(kSecond);
    s.firstFiles = files("FILES");
    s.secondFiles = files("FILES2");
    s.firstCount = storedAreaRecord(kArea).fileCount.get();
    s.secondCount = storedAreaRecord(kSecond).fileCount.get();
    s.firstKilobytes = storedAreaRecord(kArea).totalKilobytes.get();
    s.secondKilobytes = storedAreaRecord(kSecond).totalKilobytes.get();
    return s;
  }

  std::size_t entries(unsigned area) const {
    return ReadHistory(dos_, kDataDir, area).entries.size();
  }

  State before_;
};

TEST_F(MoveUndoTest, AnUndoOfTheFirstAreaReversesTheWholeMoveAndTheSecondIsUndoneToo) {
  ASSERT_EQ(move({"A.ZIP", "C.ZIP"}).files.size(), 2u);
  const State moved = state();
  ASSERT_EQ(moved.second.size(), 2u);

  const UndoReport dry = undo(kArea, std::nullopt, true);
  ASSERT_EQ(dry.refusal, UndoRefusal::kNone);
  EXPECT_EQ(dry.count(UndoOutcome::kMovedBack), 2u);
  EXPECT_EQ(state(), moved) << "a dry run writes nothing";

  const UndoReport report = undo(kArea);
  ASSERT_EQ(report.refusal, UndoRefusal::kNone);
  EXPECT_EQ(report.count(UndoOutcome::kMovedBack), 2u);
  EXPECT_EQ(report.failures(), 0u);
  EXPECT_TRUE(report.totalsWritten);
  ASSERT_TRUE(report.historyId);
  EXPECT_EQ(state(), before_) << "every record, file and total as before the move";

  // The second area's side is undone by the same undo: nothing is left to undo there.
  EXPECT_EQ(undo(kSecond).refusal, UndoRefusal::kNothingToUndo);
  const UndoReport named = undo(kSecond, ReadHistory(dos_, kDataDir, kSecond).entries.at(0).id);
  EXPECT_NE(named.undoneBy, 0u);
  EXPECT_EQ(named.changes(), 0u);
  EXPECT_EQ(undo(kArea).refusal, UndoRefusal::kNothingToUndo);
  EXPECT_EQ(state(), before_);

  // The undo of the undo makes the move again, and the undo of that puts it back once more.
  const UndoReport again = undo(kArea, report.historyId);
  ASSERT_EQ(again.refusal, UndoRefusal::kNone);
  EXPECT_EQ(again.failures(), 0u);
  EXPECT_EQ(state(), moved);
  EXPECT_EQ(undo(kArea).count(UndoOutcome::kMovedBack), 2u);
  EXPECT_EQ(state(), before_);
}

TEST_F(MoveUndoTest, AnUndoOfTheSecondAreaReversesTheWholeMoveToo) {
  ASSERT_EQ(move({"B.ZIP", "D.ZIP"}).files.size(), 2u);
  const UndoReport report = undo(kSecond);
  ASSERT_EQ(report.refusal, UndoRefusal::kNone);
  EXPECT_EQ(report.count(UndoOutcome::kRemovedMoved), 2u);
  EXPECT_EQ(report.failures(), 0u);
  EXPECT_TRUE(report.totalsWritten);
  EXPECT_EQ(state(), before_);
  EXPECT_EQ(undo(kArea).refusal, UndoRefusal::kNothingToUndo);
  EXPECT_EQ(undo(kSecond).refusal, UndoRefusal::kNothingToUndo);
  EXPECT_EQ(entries(kArea), 2u) << "the move's side and the undo's";
  EXPECT_EQ(entries(kSecond), 2u);
}

// A file the first area holds again by its name is not moved back, nor is a record changed in
// the second area since the move; the rest of the move is undone, and the entry stays to be
// undone once the name is free.
TEST_F(MoveUndoTest, ANameTakenInTheFirstAreaOrARecordChangedSinceStaysWhereItIs) {
  ASSERT_EQ(move({"A.ZIP", "B.ZIP", "C.ZIP"}).files.size(), 3u);
  scratch_.write("FILES/A.ZIP", "a new A");
  FileInfoRecord changed = storedInfo(kSecond, 2);
  ASSERT_EQ(BytesOf(changed), BytesOf(DistinctInfo(2)));
  changed.description.set("Changed on the board");
  std::string cvn = dataFile("2.cvn");
  cvn.replace(2 * sizeof changed, sizeof changed, BytesOf(changed));
  scratch_.write("DATA/2.cvn", cvn);
  const State changedState = state();

  const UndoReport report = undo(kArea);
  ASSERT_EQ(report.refusal, UndoRefusal::kNone);
  ASSERT_EQ(report.records.size(), 3u);
  EXPECT_EQ(report.records[0].outcome, UndoOutcome::kNameTaken);
  EXPECT_EQ(report.records[1].outcome, UndoOutcome::kChangedSince);
  EXPECT_EQ(report.records[2].outcome, UndoOutcome::kMovedBack);
  const State s = state();
  EXPECT_EQ(s.first.count("A.ZIP"), 0u);
  EXPECT_EQ(s.firstFiles.at("A.ZIP"), "a new A");
  EXPECT_EQ(s.second.at("A.ZIP"), changedState.second.at("A.ZIP"));
  EXPECT_EQ(s.second.at("B.ZIP"), BytesOf(changed));
  EXPECT_EQ(s.second.count("C.ZIP"), 0u);
  EXPECT_EQ(s.first.at("C.ZIP"), before_.first.at("C.ZIP"));
  EXPECT_EQ(s.firstFiles.at("C.ZIP"), before_.firstFiles.at("C.ZIP"));

  // With the name free again, the same entry moves A.ZIP back; B.ZIP stays, changed.
  std::filesystem::remove(host("FILES/A.ZIP"));
  const UndoReport again = undo(kArea, report.entry.id);
  EXPECT_EQ(again.records[0].outcome, UndoOutcome::kMovedBack);
  EXPECT_EQ(again.records[1].outcome, UndoOutcome::kChangedSince);
  EXPECT_EQ(again.records[2].outcome, UndoOutcome::kAsItWas);
  EXPECT_EQ(state().first.at("A.ZIP"), before_.first.at("A.ZIP"));
  EXPECT_EQ(state().second.count("A.ZIP"), 0u);
}

// With the first area's side gone from its history (trimmed), the second area's undo cannot
// reverse the move: it drops the record only, and the file stays where that record named it,
// with the record in the second area's history.
TEST_F(MoveUndoTest, WithoutTheFirstAreasSideTheSecondOnlyDropsItsRecord) {
  ASSERT_EQ(move({"A.ZIP"}).files.size(), 1u);
  std::filesystem::remove(host("DATA/1.history"));
  const UndoReport report = undo(kSecond);
  ASSERT_EQ(report.refusal, UndoRefusal::kNone);
  ASSERT_EQ(report.records.size(), 1u);
  EXPECT_EQ(report.records[0].outcome, UndoOutcome::kRemoved);
  const State s = state();
  EXPECT_EQ(s.second.count("A.ZIP"), 0u);
  EXPECT_EQ(s.first.count("A.ZIP"), 0u);
  EXPECT_EQ(s.secondFiles.at("A.ZIP"), before_.firstFiles.at("A.ZIP"));
  EXPECT_EQ(s.firstFiles.count("A.ZIP"), 0u);
  const HistoryContents history = ReadHistory(dos_, kDataDir, kSecond);
  ASSERT_EQ(history.entries.size(), 2u);
  EXPECT_EQ(BytesOf(history.entries[1].records.at(0).info), before_.first.at("A.ZIP"));
}

} // namespace
} // namespace cvfb::maintenance
