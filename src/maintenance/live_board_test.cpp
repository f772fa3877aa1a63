// The operations beside a board that uploads while they run, killed at any step, and failing
// where the disk can fail: no record the board writes is lost, and every description stays
// with its file.
#include "dos/host_io.h"
#include "dos/second_process_test_support.h"
#include "filebase/base_lock.h"
#include "filebase/open_base.h"
#include "filebase/open_writers.h"
#include "maintenance/add_files.h"
#include "maintenance/check.h"
#include "maintenance/live_board_test_support.h"
#include "maintenance/pack.h"
#include "maintenance/pack_test_support.h"
#include "maintenance/repair.h"
#include "maintenance/take_offline.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/wait.h>
#include <thread>

namespace cvfb::maintenance {

using namespace filebase;
namespace {

using testing::BoardFixture;
using testing::BoardUpload;
using testing::ExpectEveryDescriptionItsFile;
using testing::UploadName;

class LiveBoardTest : public BoardFixture {
protected:
  std::string dataHost() const { return host("DATA"); }
  std::string filesHost() const { return host("FILES"); }
  bool Upload(const std::string &name) { return BoardUpload(dataHost(), filesHost(), name); }

  AddReport Add(const std::string &name) {
    WriteSourceFile(name, 700);
    AddRequest request{kSourceDir, {name}, true, "Sysop", "01/01/2024"};
    return CopyAndRegisterFiles(board_, request);
  }

  // An upload whose file stands in the area directory for `transfer` before its records come.
  bool UploadSlowly(const std::string &name, std::chrono::microseconds transfer) {
    std::ofstream(filesHost() + "/" + name, std::ios::binary) << std::string(1500, 'u');
    std::this_thread::sleep_for(transfer);
    return Upload(name);
  }

  RepairReport Repair(bool adopt) {
    RepairOptions options;
    options.adopt = adopt;
    options.uploaderName = "Sysop";
    options.dateText = "01/01/2024";
    return RepairFileBase(dos_, kDataDir, board_.working, options);
  }

  // One round of the maintenance loop beside the board: a pack, an add, now and then a take
  // offline of a file added before, and a repair every other round, adopting every fourth.
  void RunOneRound(int round, std::vector<std::string> &added) {
    PackFileBase(board_);
    const std::string name = "AD" + std::to_string(round) + ".ZIP";
    if (Add(name).files.at(0).registered()) {
      added.push_back(name);
    }
    if (round % 3 == 2 && !added.empty()) {
      MoveOrDeleteFiles(board_, OfflineRequest{{added.back()}, false, ""});
      added.pop_back();
    }
    if (round % 2 == 1) {
      const RepairReport repair = Repair(round % 4 == 3);
      EXPECT_NE(repair.outcome, RepairOutcome::kFailed) << repair.reason;
    }
  }

  // A child process that holds the lock of the base until it is killed; -1 when it could not.
  pid_t HoldTheLockInAChild() {
    int ready[2];
    if (::pipe(ready) != 0) {
      return -1;
    }
    const pid_t holder = ::fork();
    if (holder == 0) {
      const BaseLock lock(dos_, kDataDir, testing::kArea);
      char c = lock.held() ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      ::pause();
      ::_exit(0);
    }
    char c = 0;
    const bool held = holder > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
    ::close(ready[1]);
    if (!held && holder > 0) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
    return held ? holder : -1;
  }

  void ExpectTotalsOfTheBase() {
    const auto index = StoredIndex();
    EXPECT_EQ(StoredInfoCount(), index.size() + 1);
    EXPECT_EQ(StoredAreaRecord().fileCount.get(), static_cast<int16_t>(index.size()));
  }
};

// The board process uploads at random intervals while packs, adds, take-offlines and repairs
// (adopting or not) run on the same area; the seed and count are fixed (bench/live_board_bench
// runs it large). The board writes each file a while before its records, so that an adopting
// repair sees uploads in the making.
TEST_F(LiveBoardTest, BoardUploadsDuringEveryOperationAreAllRegisteredOnce) {
  constexpr int kUploads = 120;
  WriteBase({"A.ZIP", "GONE.ZIP"});
  WriteAreaFile("A.ZIP", 10);
  const pid_t board = ::fork();
  ASSERT_GE(board, 0);
  if (board == 0) {
    std::mt19937 random(20240611);
    for (int n = 0; n < kUploads; ++n) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
      if (!UploadSlowly(UploadName(n), std::chrono::microseconds(random() % 1500))) {
        ::_exit(1);
      }
    }
    ::_exit(0);
  }
  std::vector<std::string> added;
  int status = 0;
  for (int round = 0; ::waitpid(board, &status, WNOHANG) == 0; ++round) {
    RunOneRound(round, added);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the board could not upload";
  ASSERT_TRUE(PackFileBase(board_).replaced);

  const std::map<std::string, int> registered = ExpectEveryDescriptionItsFile(dataHost());
  for (int n = 0; n < kUploads; ++n) {
    EXPECT_EQ(registered.count(UploadName(n)) ? registered.at(UploadName(n)) : 0, 1)
        << UploadName(n);
  }
  for (const std::string &name : added) {
    EXPECT_EQ(registered.at(name), 1) << name;
  }
  EXPECT_EQ(registered.count("GONE.ZIP"), 0u);
  ExpectTotalsOfTheBase();
  const CheckReport check = CheckFileBase(dos_, kDataDir, testing::kArea, StoredAreaRecord());
  for (const Finding &finding : check.findings) {
    ADD_FAILURE() << FindingKindName(finding.kind) << " " << finding.name << ": " << finding.found;
  }
}

// The board edits records in place (a sysop's description, a download counter) and uploads
// while packs run one after another; the seed is fixed and the run short
// (bench/in_place_board_bench runs it large). Every edit's last value and every upload is in
// the packed base, each description with its file.
TEST_F(LiveBoardTest, EditsInPlaceAndUploadsDuringPacksAreAllKept) {
  constexpr int kFiles = 150;
  constexpr int kPacks = 8;
  std::vector<std::string> names;
  for (int f = 0; f < kFiles; ++f) {
    names.push_back("F" + std::to_string(f) + ".ZIP");
    WriteAreaFile(names.back(), 10);
  }
  WriteBase(names);
  int stop[2], results[2];
  ASSERT_EQ(::pipe(stop), 0);
  ASSERT_EQ(::pipe(results), 0);
  const pid_t board = ::fork();
  ASSERT_GE(board, 0);
  if (board == 0) {
    ::close(stop[1]);
    ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
    std::mt19937 random(20261225);
    std::vector<int32_t> counters(kFiles, 0);
    int32_t uploads = 0;
    char c;
    for (int op = 0; ::read(stop[0], &c, 1) < 0 && op < 200000; ++op) {
      if (op % 8 == 7) {
        if (!Upload(UploadName(uploads++))) {
          ::_exit(1);
        }
      } else {
        const std::size_t f = random() % kFiles;
        const int32_t n = ++counters[f];
        const bool edited = tools::BoardRewrite(dataHost(), names[f], [&](FileInfoRecord &info) {
          info.reservedValue.set(n);
          info.description.set("Edited " + std::to_string(n) + " times");
        });
        if (!edited) {
          ::_exit(2);
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    (void)!::write(results[1], &uploads, sizeof uploads);
    (void)!::write(results[1], counters.data(), counters.size() * sizeof(int32_t));
    ::_exit(0);
  }
  ::close(stop[0]);
  int64_t carried = 0;
  int replaced = 0;
  for (int pack = 0; pack < kPacks; ++pack) {
    const PackReport report = PackFileBase(board_);
    // This board uploads thousands of files a second; on a loaded machine a pack may find a
    // record half written at every try, and then gives up with nothing changed, as it should.
    EXPECT_TRUE(report.replaced || report.keptChanging)
        << "pack " << pack << ": I/O " << report.ioResult;
    replaced += report.replaced;
    carried += report.rewritesCarried;
  }
  EXPECT_GT(replaced, 0) << "no pack went through beside the board";
  ::close(stop[1]);
  int32_t uploads = 0;
  std::vector<int32_t> counters(kFiles, 0);
  ASSERT_EQ(::read(results[0], &uploads, sizeof uploads), static_cast<ssize_t>(sizeof uploads));
  const ssize_t want = static_cast<ssize_t>(counters.size() * sizeof(int32_t));
  ssize_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(results[0], reinterpret_cast<char *>(counters.data()) + got,
                             static_cast<std::size_t>(want - got));
    ASSERT_GT(n, 0);
    got += n;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(board, &status, 0), board);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the board failed";
  ASSERT_TRUE(PackFileBase(board_).replaced);

  const std::map<std::string, int> registered = ExpectEveryDescriptionItsFile(dataHost());
  for (int n = 0; n < uploads; ++n) {
    EXPECT_EQ(registered.count(UploadName(n)) ? registered.at(UploadName(n)) : 0, 1)
        << UploadName(n);
  }
  const std::vector<FileIndexRecord> index = StoredIndex();
  int edited = 0;
  for (const FileIndexRecord &record : index) {
    const std::string name = record.fileName.get();
    if (name[0] != 'F') {
      continue;
    }
    const int f = std::stoi(name.substr(1));
    const FileInfoRecord info = StoredInfo(static_cast<std::size_t>(record.infoRecordNo.get()));
    const int32_t n = counters[static_cast<std::size_t>(f)];
    edited += n > 0;
    EXPECT_EQ(info.reservedValue.get(),
              n > 0 ? n : testing::DistinctInfo(f + 1).reservedValue.get())
        << name;
    if (n > 0) {
      EXPECT_EQ(info.description.get(), "Edited " + std::to_string(n) + " times") << name;
    }
  }
  EXPECT_EQ(registered.size(), static_cast<std::size_t>(kFiles + uploads));
  EXPECT_GT(edited, 0);
  EXPECT_GT(carried, 0) << "no pack ran beside an edit";
  ExpectTotalsOfTheBase();
}

// A board node that keeps a file of the base open for writing (a caller online) would write
// into the old file after the renames: the pack waits for it, then refuses with nothing
// changed, and the next pack, once the node let go, goes through. A node that closes within
// the wait lets the pack go on.
TEST_F(LiveBoardTest, AFileHeldOpenForWritingIsNeverReplaced) {
  const auto wait = OpenWriterWait();
  for (const char *held : {"1.idx", "1.cvn"}) {
    WriteBase({"A.ZIP", "GONE.ZIP"});
    WriteAreaFile("A.ZIP", 10);
    dos::testing::SecondProcess node(
        [&] { return ::open((dataHost() + "/" + held).c_str(), O_WRONLY | O_APPEND) >= 0; });
    ASSERT_TRUE(node.took());
    const std::string index = dataFile("1.idx"), info = dataFile("1.cvn");
    SetOpenWriterWait(std::chrono::milliseconds(100));
    const PackReport refused = PackFileBase(board_);
    SetOpenWriterWait(wait);
    ASSERT_TRUE(node.wait());

    EXPECT_FALSE(refused.replaced) << held;
    EXPECT_EQ(refused.heldOpen, held);
    EXPECT_EQ(refused.ioResult, dos::kIoSharingViolation);
    EXPECT_EQ(dataFile("1.idx"), index) << held;
    EXPECT_EQ(dataFile("1.cvn"), info) << held;
    for (const char *temporary : {"DATA/1.ibi", "DATA/1.ibh", "DATA/1.ibj"}) {
      EXPECT_FALSE(hostExists(temporary)) << held << " " << temporary;
    }
    ASSERT_TRUE(PackFileBase(board_).replaced) << "the node let go";
  }
}

// Another cvfbedit process with the base open for its writes (an add copying a large file, a
// describe) is no writer that keeps a pack out: its writes find the replaced base afresh.
TEST_F(LiveBoardTest, AnotherCvfbeditWithTheBaseOpenDoesNotKeepAPackOut) {
  WriteBase({"A.ZIP", "GONE.ZIP"});
  WriteAreaFile("A.ZIP", 10);
  FileBase base(dos_, kDataDir, testing::kArea);
  dos::testing::SecondProcess other(
      [&] { return base.open(); },
      [&] {
        int32_t landed = 0;
        return base.appendFile("LATE.ZIP", NewFileInfoRecord("Sysop", "01/01/2024", 5), landed);
      });
  ASSERT_TRUE(other.took());
  const auto wait = OpenWriterWait();
  SetOpenWriterWait(std::chrono::milliseconds(100));
  const PackReport report = PackFileBase(board_);
  SetOpenWriterWait(wait);
  const bool appended = other.wait();

  EXPECT_TRUE(report.replaced) << report.heldOpen;
  EXPECT_TRUE(report.heldOpen.empty());
  ASSERT_TRUE(appended);
  const auto registered = ExpectEveryDescriptionItsFile(dataHost());
  EXPECT_EQ(registered.count("LATE.ZIP"), 1u) << "its append found the packed base";
  EXPECT_EQ(registered.count("GONE.ZIP"), 0u);
}

TEST_F(LiveBoardTest, AWriterThatClosesWithinTheWaitLetsThePackGoOn) {
  WriteBase({"A.ZIP", "GONE.ZIP"});
  WriteAreaFile("A.ZIP", 10);
  // The node's file is closed as the node ends.
  dos::testing::SecondProcess node(
      [&] { return ::open((dataHost() + "/1.idx").c_str(), O_WRONLY | O_APPEND) >= 0; });
  ASSERT_TRUE(node.took());
  // The node closes its file once the pack has written the new base, before the look.
  PackOptions options;
  options.onStep = [&](PackStep step) {
    if (step == PackStep::kHeaderWritten) {
      node.release();
    }
  };
  options.uploaderName = "Sysop";
  const auto wait = OpenWriterWait();
  SetOpenWriterWait(std::chrono::seconds(20));
  const PackReport report = PackFileBase(dos_, kDataDir, board_.working, options);
  SetOpenWriterWait(wait);
  ASSERT_TRUE(node.wait());
  EXPECT_TRUE(report.replaced);
  EXPECT_EQ(report.droppedRecords, 1);
  EXPECT_TRUE(report.heldOpen.empty());
}

// A file the adopting repair found unlisted is an upload in the making: the board registers it
// at one step of the repair's replace or another, and the repair does not adopt it again.
TEST_F(LiveBoardTest, AnUploadRegisteredDuringAnAdoptingRepairIsNotAdoptedAgain) {
  WriteAreaFile("A.ZIP", 10);
  for (const PackStep step :
       {PackStep::kOldBaseOpened, PackStep::kRecordsWritten, PackStep::kTemporariesClosed,
        PackStep::kIndexReplaced, PackStep::kInfoReplaced, PackStep::kLateWritesJoined}) {
    WriteBase({"A.ZIP"});
    WriteAreaFile("UPX.ZIP", 1500);
    WriteAreaFile("OTHER.ZIP", 20);
    bool uploaded = false;
    RepairOptions options;
    options.adopt = true;
    options.onStep = [&](PackStep at) {
      if (at == step && !uploaded) {
        uploaded = Upload("UPX.ZIP");
      }
    };
    const RepairReport report = RepairFileBase(dos_, kDataDir, board_.working, options);

    ASSERT_TRUE(uploaded) << int(step);
    EXPECT_EQ(report.outcome, RepairOutcome::kRepaired) << int(step) << " " << report.reason;
    std::vector<std::string> adopted;
    for (const RepairChange &change : report.changes) {
      if (change.action == RepairAction::kFileAdopted) {
        adopted.push_back(change.name);
      }
    }
    EXPECT_EQ(adopted, std::vector<std::string>{"OTHER.ZIP"}) << int(step);
    const auto registered = ExpectEveryDescriptionItsFile(dataHost());
    EXPECT_EQ(registered,
              (std::map<std::string, int>{{"A.ZIP", 1}, {"OTHER.ZIP", 1}, {"UPX.ZIP", 1}}))
        << int(step);
    if (step == PackStep::kLateWritesJoined) {
      continue; // an upload after the replace is counted by the next pack, as any other
    }
    ExpectTotalsOfTheBase();
    EXPECT_TRUE(CheckFileBase(dos_, kDataDir, testing::kArea, StoredAreaRecord()).findings.empty())
        << int(step);
  }
}

// The board appends a description between the pack's renames and its index record only once the
// pack has ended; the next open, pack or repair joins the two.
TEST_F(LiveBoardTest, ASplitUploadWhoseIndexRecordComesAfterThePackIsJoinedLater) {
  WriteAreaFile("A.ZIP", 10);
  const std::vector<std::pair<const char *, std::function<bool()>>> thens = {
      {"open", [&] { return FileBaseOpens(board_); }},
      {"pack", [&] { return PackFileBase(board_).replaced; }},
      {"repair", [&] { return Repair(false).outcome != RepairOutcome::kFailed; }},
  };
  for (const auto &[then, next] : thens) {
    WriteBase({"A.ZIP", "GONE.ZIP"});
    const std::string name = "UPSPLIT.ZIP";
    WriteAreaFile(name, 1500);
    FileInfoRecord info = NewFileInfoRecord("Board", "01/01/2024", 1500);
    info.description.setClearingRest(testing::UploadDescription(name));
    int64_t landed = -1;
    const PackReport pack = PackFileBase(board_, [&](PackStep step) {
      if (step == PackStep::kIndexReplaced) {
        landed = testing::BoardAppend(dataHost() + "/1.cvn", &info, sizeof info);
      }
    });
    ASSERT_TRUE(pack.replaced) << then;
    ASSERT_GE(landed, 1) << then;
    EXPECT_TRUE(hostExists("DATA/1.ibc")) << then;
    const FileIndexRecord index = NewFileIndexRecord(name, static_cast<int32_t>(landed));
    ASSERT_GE(testing::BoardAppend(dataHost() + "/1.idx", &index, sizeof index), 0);

    ASSERT_TRUE(next()) << then;
    ASSERT_TRUE(PackFileBase(board_).replaced) << then;

    const auto registered = ExpectEveryDescriptionItsFile(dataHost());
    EXPECT_EQ(registered, (std::map<std::string, int>{{"A.ZIP", 1}, {name, 1}})) << then;
    EXPECT_FALSE(hostExists("DATA/1.ibc")) << then;
    ExpectTotalsOfTheBase();
  }
}

// The pack is stopped dead after each of its steps; the board then uploads before anything
// opens the base again.
TEST_F(LiveBoardTest, KilledAtAnyStepThenBoardWritesKeepEveryDescriptionWithItsFile) {
  WriteAreaFile("A.ZIP", 2048);
  WriteAreaFile("C.ZIP", 1);
  for (int stopAt = 1;; ++stopAt) {
    WriteBase({"A.ZIP", "GONE.ZIP", "C.ZIP"});
    WriteAreaRecord(3, 30);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int steps = 0;
      PackFileBase(board_, [&](PackStep) {
        if (++steps == stopAt) {
          ::_exit(0);
        }
      });
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WEXITSTATUS(status) == 3) {
      EXPECT_GT(stopAt, 10) << "every step was reached";
      break;
    }
    const std::string first = "UP" + std::to_string(stopAt) + "A.ZIP";
    const std::string split = "UP" + std::to_string(stopAt) + "B.ZIP";
    ASSERT_TRUE(Upload(first));
    ASSERT_TRUE(Upload(split));

    ASSERT_TRUE(PackFileBase(board_).replaced) << "stopped at step " << stopAt;

    const auto registered = ExpectEveryDescriptionItsFile(dataHost());
    EXPECT_EQ(registered.size(), 4u) << "stopped at step " << stopAt;
    for (const std::string &name : {std::string("A.ZIP"), std::string("C.ZIP"), first, split}) {
      EXPECT_EQ(registered.count(name) ? registered.at(name) : 0, 1) << name << " " << stopAt;
    }
    ExpectTotalsOfTheBase();
    std::filesystem::remove(host("FILES/" + first));
    std::filesystem::remove(host("FILES/" + split));
  }
}

// Each rename and each flush of a pack fails in turn, as a disk would fail it.
TEST_F(LiveBoardTest, FailedRenameOrFlushIsReportedAndTheBaseStaysWhole) {
  WriteAreaFile("A.ZIP", 2048);
  WriteAreaFile("C.ZIP", 1);
  const auto fixture = [&] {
    WriteBase({"A.ZIP", "GONE.ZIP", "C.ZIP"});
    WriteAreaRecord(3, 30);
    // Each pack starts without a history, so that every run makes the same calls.
    std::filesystem::remove(host("DATA/1.history"));
  };
  fixture();
  int calls = 0;
  dos::SetHostFaultHook([&](dos::HostCall, const std::string &) {
    ++calls;
    return 0;
  });
  ASSERT_TRUE(PackFileBase(board_).replaced);
  ASSERT_GE(calls, 6) << "two renames and the flushes of files and directory";
  const int total = calls;
  for (int failing = 1; failing <= total; ++failing) {
    fixture();
    int call = 0;
    dos::HostCall failed{};
    dos::SetHostFaultHook([&](dos::HostCall what, const std::string &) {
      if (++call == failing) {
        failed = what;
        return EIO;
      }
      return 0;
    });
    const PackReport report = PackFileBase(board_);
    dos::SetHostFaultHook({});

    EXPECT_NE(report.ioResult, 0) << "call " << failing << " of kind " << int(failed);
    ASSERT_TRUE(Upload("UPLATE.ZIP"));
    ASSERT_TRUE(FileBaseOpens(board_)) << failing;
    const auto registered = ExpectEveryDescriptionItsFile(dataHost());
    EXPECT_EQ(registered.count("UPLATE.ZIP"), 1u) << failing;
    EXPECT_EQ(registered.count("A.ZIP"), 1u) << failing;
    EXPECT_EQ(registered.count("C.ZIP"), 1u) << failing;
    std::filesystem::remove(host("FILES/UPLATE.ZIP"));
  }
}

// The same faults seen as the board sees the base: right after the failed call, before any
// open recovers anything, the pair of files it reads is the old base or the new one, never a
// new index beside the old descriptions (a failed second rename puts the old index back); and
// the failure is told, also when the new base stands.
TEST_F(LiveBoardTest, AfterAnyFailedRenameOrFlushTheBoardReadsTheOldOrTheNewPair) {
  WriteAreaFile("A.ZIP", 2048);
  WriteAreaFile("C.ZIP", 1);
  const auto fixture = [&] {
    WriteBase({"A.ZIP", "GONE.ZIP", "C.ZIP"});
    WriteAreaRecord(3, 30);
    std::filesystem::remove(host("DATA/1.history")); // each run makes it anew, as the first did
  };
  fixture();
  const std::string oldIndex = dataFile("1.idx"), oldInfo = dataFile("1.cvn");
  int calls = 0;
  dos::SetHostFaultHook([&](dos::HostCall, const std::string &) {
    ++calls;
    return 0;
  });
  ASSERT_TRUE(PackFileBase(board_).replaced);
  dos::SetHostFaultHook({});
  const std::string newIndex = dataFile("1.idx"), newInfo = dataFile("1.cvn");
  int sawOld = 0, sawNew = 0, renames = 0;
  for (int failing = 1; failing <= calls; ++failing) {
    fixture();
    int call = 0;
    dos::HostCall failed{};
    dos::SetHostFaultHook([&](dos::HostCall what, const std::string &) {
      if (++call == failing) {
        failed = what;
        return EIO;
      }
      return 0;
    });
    const PackReport report = PackFileBase(board_);
    dos::SetHostFaultHook({});
    renames += failed == dos::HostCall::kRename;

    EXPECT_FALSE(PackFailureText(report).empty())
        << "call " << failing << " of kind " << int(failed);
    const bool isOld = dataFile("1.idx") == oldIndex && dataFile("1.cvn") == oldInfo;
    const bool isNew = dataFile("1.idx") == newIndex && dataFile("1.cvn") == newInfo;
    EXPECT_TRUE(isOld || isNew) << "call " << failing << " of kind " << int(failed);
    sawOld += isOld;
    sawNew += isNew;
    ASSERT_TRUE(FileBaseOpens(board_)) << failing;
    EXPECT_FALSE(hostExists("DATA/1.ibo")) << failing;
  }
  EXPECT_GE(renames, 2) << "both renames failed in turn";
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

TEST_F(LiveBoardTest, AddsBesideTheBoardNeverShareOrOverwriteARecord) {
  WriteBase(std::vector<std::string>{});
  const pid_t board = ::fork();
  ASSERT_GE(board, 0);
  if (board == 0) {
    for (int n = 0; n < 200; ++n) {
      Upload(UploadName(n));
    }
    ::_exit(0);
  }
  for (int n = 0; ::waitpid(board, nullptr, WNOHANG) == 0 || n < 20; ++n) {
    EXPECT_TRUE(Add("AD" + std::to_string(n) + ".ZIP").files.at(0).registered());
  }
  const auto registered = ExpectEveryDescriptionItsFile(dataHost());
  for (int n = 0; n < 200; ++n) {
    EXPECT_EQ(registered.count(UploadName(n)), 1u) << n;
  }
}

// A process that has the lock file open still excludes a child it forks: the child opens its own.
TEST_F(LiveBoardTest, AForkedChildWaitsForItsParentsLock) {
  SetBaseLockWait(std::chrono::milliseconds(50));
  const BaseLock held(dos_, kDataDir, testing::kArea);
  ASSERT_TRUE(held.held());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const BaseLock second(dos_, kDataDir, testing::kArea);
    ::_exit(second.held() ? 1 : dos_.lastIoResult == dos::kIoSharingViolation ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  SetBaseLockWait(std::chrono::milliseconds(3000));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the child took a lock its parent holds";
}

// A base another process packed while this one had it open: appends go to the files in place,
// and a description rewritten by its old number is refused, since the number names another
// record now.
TEST_F(LiveBoardTest, WritesToABaseReplacedSinceItWasOpenedNeverGoToTheOldFiles) {
  WriteBase({"A.ZIP", "B.ZIP"});
  WriteAreaFile("A.ZIP", 1);
  WriteAreaFile("B.ZIP", 1);
  FileBase base(dos_, kDataDir, testing::kArea);
  ASSERT_TRUE(base.open());
  std::filesystem::remove(host("FILES/A.ZIP"));
  ASSERT_TRUE(PackFileBase(board_).replaced);
  ASSERT_EQ(StoredIndex().size(), 1u);

  int32_t infoRecordNo = 0;
  ASSERT_TRUE(
      base.appendFile("NEW.ZIP", NewFileInfoRecord("Sysop", "01/01/2024", 5), infoRecordNo));
  const auto index = StoredIndex();
  ASSERT_EQ(index.size(), 2u) << "the record went to the packed base";
  EXPECT_EQ(index[1].fileName.get(), "NEW.ZIP");
  EXPECT_EQ(infoRecordNo, 2);
  EXPECT_EQ(index[1].infoRecordNo.get(), 2);

  FileBase stale(dos_, kDataDir, testing::kArea);
  ASSERT_TRUE(stale.open());
  WriteAreaFile("NEW.ZIP", 1); // a file kept, so that the pack is no pack of an empty area
  std::filesystem::remove(host("FILES/B.ZIP"));
  ASSERT_TRUE(PackFileBase(board_).replaced);
  const std::string packed = dataFile("1.cvn");
  EXPECT_FALSE(stale.writeInfo(1, NewFileInfoRecord("Sysop", "01/01/2024", 9)));
  EXPECT_EQ(dataFile("1.cvn"), packed);
}

TEST_F(LiveBoardTest, AnotherProcessHoldingTheBaseMakesTheSecondWaitThenRefuse) {
  WriteBase({"A.ZIP"});
  WriteAreaFile("A.ZIP", 1);
  const std::string before = dataFile("1.idx");
  SetBaseLockWait(std::chrono::milliseconds(50));
  const pid_t holder = HoldTheLockInAChild();
  ASSERT_GT(holder, 0);

  const PackReport pack = PackFileBase(board_);
  const AddReport add = Add("NEW.ZIP");

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  SetBaseLockWait(std::chrono::milliseconds(3000));
  EXPECT_TRUE(pack.inUse);
  EXPECT_FALSE(pack.replaced);
  EXPECT_EQ(add.files.at(0).outcome, AddOutcome::kBaseInUse);
  EXPECT_EQ(dataFile("1.idx"), before);
  EXPECT_FALSE(hostExists("FILES/NEW.ZIP"));
  EXPECT_EQ(BaseInUseMessage(7), "The file base of area 7 is in use");
  EXPECT_TRUE(PackFileBase(board_).replaced) << "the lock went with its process";
}

// A base kept open keeps its lock file open too; when that file is no longer the one its path
// names, the next write locks the one there, which another process may be holding.
TEST_F(LiveBoardTest, AnAppendLocksTheLockFileThatStandsAtItsPathNow) {
  namespace fs = std::filesystem;
  const std::string lockFile = host("DATA/") + kLockFileName;
  const struct Case {
    const char *what;
    std::function<void()> change;
  } cases[] = {
      {"removed", [&] { fs::remove(lockFile); }},
      {"another file renamed over it",
       [&] {
         std::ofstream(lockFile + ".new").put('\0');
         fs::rename(lockFile + ".new", lockFile);
       }},
      {"its directory moved away and made anew",
       [&] {
         fs::rename(dataHost(), host("DATA.OLD"));
         fs::copy(host("DATA.OLD"), dataHost());
       }},
  };
  for (const Case &c : cases) {
    WriteBase(std::vector<std::string>{});
    FileBase base(dos_, kDataDir, testing::kArea);
    ASSERT_TRUE(base.open());
    int32_t infoRecordNo = 0;
    const FileInfoRecord info = NewFileInfoRecord("Sysop", "01/01/2024", 5);
    ASSERT_TRUE(base.appendFile("ONE.ZIP", info, infoRecordNo)) << c.what;
    c.change();
    SetBaseLockWait(std::chrono::milliseconds(50));
    const pid_t holder = HoldTheLockInAChild();
    ASSERT_GT(holder, 0) << c.what;
    const bool appendedBesideTheHolder = base.appendFile("TWO.ZIP", info, infoRecordNo);
    const uint16_t refusal = dos_.lastIoResult;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    SetBaseLockWait(std::chrono::milliseconds(3000));
    EXPECT_FALSE(appendedBesideTheHolder) << c.what;
    EXPECT_EQ(refusal, dos::kIoSharingViolation) << c.what;
    ASSERT_TRUE(base.appendFile("TWO.ZIP", info, infoRecordNo)) << c.what;
    ASSERT_EQ(StoredIndex().size(), 2u) << c.what;
    EXPECT_EQ(StoredIndex().back().fileName.get(), "TWO.ZIP") << c.what;
  }
}

} // namespace
} // namespace cvfb::maintenance
