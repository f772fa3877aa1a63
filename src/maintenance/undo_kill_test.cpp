// An offline with its pack, and the undo of it, each killed (SIGKILL) at every flush, rename and
// step in turn: afterwards the history and the base agree. Undo, run until there is nothing
// left to undo, brings every record and file back as it was, whatever the kill left: an entry
// for a change never made is recognised, an undo cut short is finished.
#include "maintenance/undo.h"

#include "dos/host_io.h"
#include "filebase/history.h"
#include "filebase/open_base.h"
#include "maintenance/pack.h"
#include "maintenance/pack_test_support.h"
#include "maintenance/take_offline.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace cvfb::maintenance {

using namespace filebase;
namespace {

using bbsdata::BytesOf;
using testing::BoardFixture;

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

  // Runs `run` in a child killed at event `stopAt`; true when the kill came.
  static bool KilledAt(int stopAt, const std::function<void(Events &)> &run) {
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

} // namespace
} // namespace cvfb::maintenance
