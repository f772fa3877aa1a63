// An offline with its pack, and the undo of it, each killed (SIGKILL) at every flush, rename and
// step in turn: afterwards the history and the base agree. Undo, run until there is nothing
// left to undo, brings every record and file back as it was, whatever the kill left: an entry
// for a change never made is recognised, an undo cut short is finished.
#include "maintenance/undo.h"

#include "dos/host_io.h"
#include "filebase/history.h"
#include "filebase/open_base.h"
#include "maintenance/move_records.h"
#include "maintenance/pack.h"
#include "maintenance/pack_test_support.h"
#include "maintenance/record_commands_test_support.h"
#include "maintenance/take_offline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace cvfb::maintenance {

using namespace filebase;
namespace {

using bbsdata::BytesOf;
using testing::BoardFixture;
using testing::DistinctInfo;
using testing::kArea;

// The events of a run, counted: every host call a disk failure or a crash decides on, and every
// step of an undo. `stopAt` kills the process at that event, before it is made.
class Events {
public:
  explicit Events(int stopAt = 0) : stopAt_(stopAt) {}
  void install(UndoRequest *request = nullptr) {
    dos::SetHostFaultHook([this](dos::HostCall, const std::string &) { return count(); });
    if (request != nullptr) {
      request->onStep = [this](UndoStep) { count(); };
    }
  }
  static void remove() { dos::SetHostFaultHook({}); }
  int seen() const { return seen_; }

private:
  int count() {
    if (++seen_ == stopAt_) {
      ::raise(SIGKILL);
    }
    return 0;
  }
  int stopAt_;
  int seen_ = 0;
};

// Runs `run` in a child killed at event `stopAt`; true when the kill came.
bool KilledAt(int stopAt, const std::function<void(Events &)> &run) {
  const pid_t child = ::fork();
  if (child == 0) {
    Events events(stopAt);
    run(events);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class UndoKillTest : public BoardFixture {
protected:
  void SetUp() override {
    BoardFixture::SetUp();
    Reset();
    before_ = Stored();
  }
  void TearDown() override { Events::remove(); }

  void Reset() {
    std::filesystem::remove_all(host("FILES"));
    std::filesystem::remove_all(host("OLD"));
    std::filesystem::create_directories(host("OLD"));
    std::filesystem::remove(host("DATA/1.history"));
    WriteBase({"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"});
    for (const char *name : {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"}) {
      WriteAreaFile(name, 2500);
    }
    WriteAreaRecord(4, 12);
  }

  std::map<std::string, std::string> Stored() const {
    std::map<std::string, std::string> records;
    for (const FileIndexRecord &record : StoredIndex()) {
      records[record.fileName.get()] =
          BytesOf(record).substr(0, 13) + BytesOf(StoredInfo(record.infoRecordNo.get()));
    }
    return records;
  }

  void Select() {
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, testing::kArea, board_.working));
  }

  void Offline() {
    Select();
    const OfflineReport report =
        MoveOrDeleteFiles(board_, OfflineRequest{{"B.ZIP", "C.ZIP"}, true, "C:\\OLD\\"}, "offline");
    PackOptions options;
    options.history.fates = report.fates;
    PackFileBase(dos_, kDataDir, board_.working, options);
  }

  UndoReport Undo(UndoRequest request = {}) {
    EXPECT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, testing::kArea, board_.working));
    return UndoHistoryEntry(board_, request);
  }

  // What a sysop does after the crash: undo until nothing is left. The base and the files are
  // then as they were before the offline.
  void ExpectUndoneAfter(const std::string &when) {
    ASSERT_TRUE(FileBaseOpens(board_)) << when;
    const HistoryContents history = ReadHistory(dos_, kDataDir, testing::kArea);
    EXPECT_TRUE(history.readable && !history.torn) << when;
    for (int round = 0; round < 5; ++round) {
      const UndoReport report = Undo();
      if (report.refusal == UndoRefusal::kNothingToUndo) {
        break;
      }
      ASSERT_EQ(report.refusal, UndoRefusal::kNone) << when;
      EXPECT_EQ(report.failures(), 0u) << when;
    }
    EXPECT_EQ(Stored(), before_) << when;
    for (const char *name : {"B.ZIP", "C.ZIP"}) {
      EXPECT_EQ(scratch_.read("FILES/" + std::string(name)), std::string(2500, 'x'))
          << name << ", " << when;
      EXPECT_FALSE(hostExists("OLD/" + std::string(name))) << name << ", " << when;
    }
    EXPECT_EQ(Undo().refusal, UndoRefusal::kNothingToUndo) << when;
  }

  std::map<std::string, std::string> before_;
};

TEST_F(UndoKillTest, AnOfflineKilledAtAnyMomentIsUndone) {
  Events counting;
  counting.install();
  Offline();
  Events::remove();
  const int events = counting.seen();
  ASSERT_GE(events, 8) << "the entries' flushes, the copies', the pack's flushes and renames";
  for (int stopAt = 1; stopAt <= events; ++stopAt) {
    Reset();
    const bool killed = KilledAt(stopAt, [this](Events &e) {
      e.install();
      Offline();
    });
    const std::string when = "offline killed at event " + std::to_string(stopAt);
    EXPECT_TRUE(killed) << when;
    ExpectUndoneAfter(when);
  }
}

TEST_F(UndoKillTest, AnUndoKilledAtAnyMomentIsFinishedByTheNext) {
  Offline();
  UndoRequest request;
  Events counting;
  counting.install(&request);
  ASSERT_EQ(Undo(request).count(UndoOutcome::kMovedBack), 2u);
  Events::remove();
  const int events = counting.seen();
  ASSERT_GE(events, 5) << "its entry, two moves, two records";
  for (int stopAt = 1; stopAt <= events; ++stopAt) {
    Reset();
    Offline();
    const bool killed = KilledAt(stopAt, [this](Events &e) {
      UndoRequest killedRequest;
      e.install(&killedRequest);
      Undo(killedRequest);
    });
    const std::string when = "undo killed at event " + std::to_string(stopAt);
    EXPECT_TRUE(killed) << when;
    ExpectUndoneAfter(when);
  }
}

// A move between areas, then its undo (asked of either area) killed at every event: each file
// is registered in exactly one area with its whole record, or in neither with its bytes in one
// directory and its record in a history; never in both. Undo of the first area, run until
// nothing is left, then puts everything where it was before the move.
class MoveUndoKillTest : public testing::TwoAreaFixture,
                         public ::testing::WithParamInterface<std::tuple<unsigned, bool>> {
protected:
  const std::vector<std::string> names_ = {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"};
  const std::vector<std::string> moved_ = {"A.ZIP", "C.ZIP"};

  void TearDown() override { Events::remove(); }

  static std::string ContentOf(const std::string &name) {
    return std::string(2000 + name[0] * 5, name[0]);
  }

  void Reset() {
    for (const char *dir : {"FILES", "FILES2"}) {
      std::filesystem::remove_all(host(dir));
      std::filesystem::create_directories(host(dir));
    }
    std::filesystem::remove(host("DATA/1.history"));
    std::filesystem::remove(host("DATA/2.history"));
    WriteBase(names_);
    for (const std::string &name : names_)
      scratch_.write("FILES/" + name, ContentOf(name));
    scratch_.write("DATA/2.idx", "");
    scratch_.write("DATA/2.cvn", BytesOf(testing::DistinctHeader()));
    writeAreaRecords(4, 0);
  }

  void Move() {
    Select(kArea);
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, kSecond, second_));
    MoveRequest request;
    request.names = moved_;
    request.targetDosDir = kSecondPath;
    request.rewrite.history = AreaHistoryWriter(dos_, kDataDir, "mv");
    MoveRecords(dos_, kDataDir, board_.working, second_, request);
  }

  void Select(unsigned area) {
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, static_cast<uint8_t>(area),
                                           board_.working));
  }

  unsigned Asked() const { return std::get<0>(GetParam()); }
  bool Copying() const { return std::get<1>(GetParam()); }

  UndoReport Undo(unsigned area, UndoRequest request = {}) {
    Select(area);
    request.copyAlways = Copying();
    return UndoHistoryEntry(board_, request);
  }

  bool InHistory(const std::string &name, const FileInfoRecord &info) const {
    for (unsigned area : {unsigned{kArea}, unsigned{kSecond}})
      for (const HistoryEntry &entry : ReadHistory(dos_, kDataDir, area).entries)
        for (const HistoryRecord &record : entry.records)
          if (record.index.fileName.get() == name && BytesOf(record.info) == BytesOf(info))
            return true;
    return false;
  }

  void ExpectInvariant(const std::string &when) {
    RecoverInterruptedPack(dos_, kDataDir, kArea);
    RecoverInterruptedPack(dos_, kDataDir, kSecond);
    for (std::size_t n = 0; n < names_.size(); ++n) {
      const std::string &name = names_[n];
      const FileInfoRecord info = DistinctInfo(static_cast<int>(n) + 1);
      std::map<unsigned, int> registered;
      for (unsigned area : {unsigned{kArea}, unsigned{kSecond}})
        for (const FileIndexRecord &record : storedIndex(area))
          if (record.fileName.get() == name) {
            ++registered[area];
            EXPECT_EQ(
                BytesOf(storedInfo(area, static_cast<std::size_t>(record.infoRecordNo.get()))),
                BytesOf(info))
                << name << " in area " << area << ", " << when;
          }
      const bool inFirst = hostExists("FILES/" + name), inSecond = hostExists("FILES2/" + name);
      EXPECT_LE(registered[kArea] + registered[kSecond], 1) << name << " in both, " << when;
      if (registered[kArea] + registered[kSecond] == 1) {
        const bool first = registered[kArea] == 1;
        EXPECT_TRUE(first ? inFirst && !inSecond : inSecond && !inFirst)
            << name << " registered without its file, " << when;
      } else {
        // Across drives the copy and its original stand side by side for the moment between
        // the copy's naming and the original's deletion: then both hold the same bytes.
        EXPECT_TRUE(inFirst != inSecond ||
                    (Copying() && inFirst && scratch_.read("FILES2/" + name) == ContentOf(name)))
            << name << " in both directories or none, " << when;
        EXPECT_TRUE(InHistory(name, info)) << name << " in no base and no history, " << when;
      }
      const std::string path = (inFirst ? "FILES/" : "FILES2/") + name;
      EXPECT_EQ(scratch_.read(path), ContentOf(name)) << name << ", " << when;
    }
  }

  void ExpectAsBeforeTheMove(const std::string &when, bool killed) {
    for (int round = 0; round < 4; ++round) {
      const UndoReport report = Undo(kArea);
      if (report.refusal == UndoRefusal::kNothingToUndo)
        break;
      ASSERT_EQ(report.refusal, UndoRefusal::kNone) << when;
      EXPECT_EQ(report.failures(), 0u) << when;
    }
    std::vector<std::string> first = this->names(kArea);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, names_) << when;
    EXPECT_TRUE(this->names(kSecond).empty()) << when;
    for (const std::string &name : moved_) {
      EXPECT_EQ(scratch_.read("FILES/" + name), ContentOf(name)) << name << ", " << when;
      EXPECT_FALSE(hostExists("FILES2/" + name)) << name << ", " << when;
    }
    // The totals follow each file as adding files counts them: a kill between a file's
    // registration and its count leaves them short by that file only.
    const int16_t count = storedAreaRecord(kArea).fileCount.get();
    EXPECT_TRUE(count == 4 || (count == 3 && killed)) << count << " files counted, " << when;
    EXPECT_EQ(storedAreaRecord(kSecond).fileCount.get(), 0) << when;
    EXPECT_EQ(Undo(kSecond).refusal, UndoRefusal::kNothingToUndo) << when;
  }
};

TEST_P(MoveUndoKillTest, AnUndoOfAMoveKilledAtAnyMomentIsFinishedByTheNext) {
  Reset();
  Move();
  UndoRequest request;
  Events counting;
  counting.install(&request);
  const UndoReport undone = Undo(Asked(), request);
  Events::remove();
  ASSERT_EQ(undone.changes(), 2u);
  const int events = counting.seen();
  ASSERT_GE(events, 12) << "two entries, the replace, two moves, two records, the totals";
  ExpectAsBeforeTheMove("not killed", false);
  for (int stopAt = 1; stopAt <= events; ++stopAt) {
    Reset();
    Move();
    const bool killed = KilledAt(stopAt, [this](Events &e) {
      UndoRequest killedRequest;
      e.install(&killedRequest);
      Undo(Asked(), killedRequest);
    });
    const std::string when = "undo of area " + std::to_string(Asked()) +
                             (Copying() ? " by copy" : "") + " killed at event " +
                             std::to_string(stopAt) + " of " + std::to_string(events);
    EXPECT_TRUE(killed) << when;
    ExpectInvariant(when);
    ExpectAsBeforeTheMove(when, killed);
  }
}

INSTANTIATE_TEST_SUITE_P(EitherAreaRenameAndCopy, MoveUndoKillTest,
                         ::testing::Combine(::testing::Values(1u, 2u), ::testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param) == 1 ? "First" : "Second") +
                                  (std::get<1>(info.param) ? "Copy" : "Rename");
                         });

} // namespace
} // namespace cvfb::maintenance
