// A move between areas killed at every step, SIGKILL in a child at each moment the operation
// reports: every file is then registered in exactly one area with its whole record and its
// bytes, or in neither with its bytes in one directory and its record in the first area's
// history; never in both, never lost. Undo then brings every file and record back where it was.
#include "filebase/history.h"
#include "filebase/open_base.h"
#include "maintenance/move_records.h"
#include "maintenance/record_commands_test_support.h"
#include "maintenance/undo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace cvfb::maintenance {
namespace {

using namespace filebase;
using bbsdata::BytesOf;
using testing::DistinctInfo;
using testing::kArea;

const std::vector<std::string> kNames = {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"};
const std::vector<std::string> kMoved = {"A.ZIP", "C.ZIP", "E.ZIP"};

std::string ContentOf(const std::string &name) { return std::string(3000 + name[0] * 7, name[0]); }

class MoveKillTest : public testing::TwoAreaFixture, public ::testing::WithParamInterface<bool> {
protected:
  void reset() {
    std::filesystem::remove_all(host("FILES"));
    std::filesystem::remove_all(host("FILES2"));
    std::filesystem::create_directories(host("FILES2"));
    // Area 2's history stays from run to run: its entries of earlier runs, the same files
    // moved within the same second and undone, must not be taken for this run's.
    std::filesystem::remove(host("DATA/1.history"));
    WriteBase(kNames);
    for (const std::string &name : kNames)
      scratch_.write("FILES/" + name, ContentOf(name));
    scratch_.write("DATA/2.idx", "");
    scratch_.write("DATA/2.cvn", BytesOf(testing::DistinctHeader()));
    writeAreaRecords(5, 15);
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, kArea, board_.working));
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, kSecond, second_));
  }

  // Runs the move; `killAt` (from 1) is the reported moment at which it is killed, 0 never.
  // Returns how many moments it reported.
  int run(int killAt) {
    int moments = 0;
    const auto moment = [&] {
      if (++moments == killAt)
        ::raise(SIGKILL);
    };
    MoveRequest request;
    request.names = kMoved;
    request.targetDosDir = kSecondPath;
    request.copyAlways = GetParam();
    request.rewrite.history = AreaHistoryWriter(dos_, kDataDir, "mv test");
    request.rewrite.onStep = [&](PackStep) { moment(); };
    request.onMoveStep = [&](MoveStep, const std::string &) { moment(); };
    MoveRecords(dos_, kDataDir, board_.working, second_, request);
    return moments;
  }

  bool killedAt(int moment) {
    const pid_t child = ::fork();
    if (child == 0) {
      run(moment);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status);
  }

  // The records and the history as a sysop finds them on the next run.
  void expectInvariant(const std::string &when) {
    RecoverInterruptedPack(dos_, kDataDir, kArea);
    RecoverInterruptedPack(dos_, kDataDir, kSecond);
    std::map<std::string, int> first, second;
    for (const auto &record : storedIndex(kArea))
      ++first[record.fileName.get()];
    for (const auto &record : storedIndex(kSecond))
      ++second[record.fileName.get()];
    const HistoryContents history = ReadHistory(dos_, kDataDir, kArea);
    for (std::size_t n = 0; n < kNames.size(); ++n) {
      const std::string &name = kNames[n];
      const bool moving = std::find(kMoved.begin(), kMoved.end(), name) != kMoved.end();
      const bool inFirst = first[name] > 0, inSecond = second[name] > 0;
      const bool fileFirst = hostExists("FILES/" + name), fileSecond = hostExists("FILES2/" + name);
      EXPECT_LE(first[name] + second[name], 1) << name << " registered twice, " << when;
      if (!moving) {
        EXPECT_TRUE(inFirst && fileFirst && !fileSecond) << name << ", " << when;
        continue;
      }
      if (inFirst || inSecond) {
        const unsigned area = inFirst ? kArea : kSecond;
        EXPECT_TRUE(inFirst ? fileFirst : fileSecond)
            << name << " registered in area " << area << " without its file, " << when;
        const std::string bytes = scratch_.read((inFirst ? "FILES/" : "FILES2/") + name);
        EXPECT_TRUE(bytes == ContentOf(name)) << name << ", " << when;
        expectRecord(area, name, DistinctInfo(static_cast<int>(n) + 1), when);
        continue;
      }
      // In neither base: the file in one directory, whole, and its record in the history.
      EXPECT_NE(fileFirst, fileSecond) << name << " in both directories or none, " << when;
      EXPECT_EQ(scratch_.read((fileFirst ? "FILES/" : "FILES2/") + name), ContentOf(name)) << when;
      bool kept = false;
      for (const HistoryEntry &entry : history.entries)
        for (const HistoryRecord &record : entry.records)
          kept = kept || (record.index.fileName.get() == name &&
                          BytesOf(record.info) == BytesOf(DistinctInfo(static_cast<int>(n) + 1)) &&
                          MovedTo(record.fate) == std::string(kSecondPath));
      EXPECT_TRUE(kept) << name << " is in neither base and not in the history, " << when;
    }
  }

  // What the history brings back after the kill: undo of the first area, run until nothing is
  // left, puts every file and record where it was before the move, both totals with them; the
  // second area has nothing left to undo.
  void expectUndone(const std::string &when) {
    for (int round = 0; round < 4; ++round) {
      ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, kArea, board_.working));
      UndoRequest request;
      request.uploaderName = "Sysop";
      request.dateText = "01/01/2024";
      const UndoReport report = UndoHistoryEntry(board_, request);
      if (report.refusal == UndoRefusal::kNothingToUndo)
        break;
      ASSERT_EQ(report.refusal, UndoRefusal::kNone) << when;
      EXPECT_EQ(report.failures(), 0u) << when;
    }
    std::vector<std::string> first = names(kArea);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, kNames) << when;
    EXPECT_TRUE(names(kSecond).empty()) << when;
    for (std::size_t n = 0; n < kNames.size(); ++n) {
      expectRecord(kArea, kNames[n], DistinctInfo(static_cast<int>(n) + 1), when);
      EXPECT_EQ(scratch_.read("FILES/" + kNames[n]), ContentOf(kNames[n])) << when;
      EXPECT_FALSE(hostExists("FILES2/" + kNames[n])) << when;
    }
    EXPECT_EQ(storedAreaRecord(kArea).fileCount.get(), 5) << when;
    EXPECT_EQ(storedAreaRecord(kSecond).fileCount.get(), 0) << when;
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, kSecond, board_.working));
    EXPECT_EQ(UndoHistoryEntry(board_, {}).refusal, UndoRefusal::kNothingToUndo) << when;
  }

  void expectRecord(unsigned area, const std::string &name, const FileInfoRecord &info,
                    const std::string &when) {
    for (const auto &record : storedIndex(area)) {
      if (record.fileName.get() == name) {
        EXPECT_EQ(BytesOf(storedInfo(area, static_cast<std::size_t>(record.infoRecordNo.get()))),
                  BytesOf(info))
            << name << " in area " << area << ", " << when;
      }
    }
  }
};

TEST_P(MoveKillTest, EveryFileIsInOneAreaOrInTheHistoryAfterAKillAtAnyStep) {
  reset();
  const int moments = run(0);
  // The pack's steps and, per file, its move and registration, and the totals.
  ASSERT_GE(moments, 10 + 2 * static_cast<int>(kMoved.size()));
  EXPECT_EQ(names(kSecond), kMoved);
  expectInvariant("not killed");
  expectUndone("not killed");
  int kills = 0;
  for (int at = 1; at <= moments; ++at) {
    reset();
    kills += killedAt(at);
    const std::string when =
        "killed at moment " + std::to_string(at) + " of " + std::to_string(moments);
    expectInvariant(when);
    expectUndone(when);
  }
  EXPECT_EQ(kills, moments);
}

INSTANTIATE_TEST_SUITE_P(RenameAndCopy, MoveKillTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Copy" : "Rename"; });

} // namespace
} // namespace cvfb::maintenance
