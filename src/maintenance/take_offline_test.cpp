/*
 * Runs MoveOrDeleteFiles on real files in a scratch directory and checks both the report and what
 * is left on the disk. The helpers call the public function, so a test passes through its whole
 * order: lock, base, destination check, history, then the files one by one. A refusal stops the
 * run and leaves the report without files, while trouble with a single name shows only in that
 * file's outcome. The base keeps its records until PackFileBase runs, which some tests do
 * afterwards.
 */
#include "maintenance/take_offline.h"

#include "dos/host_io.h"
#include "dos/second_process_test_support.h"
#include "filebase/base_lock.h"
#include "maintenance/add_files.h"
#include "maintenance/pack.h"
#include "maintenance/pack_test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace cvfb::maintenance {

using namespace filebase;
namespace {

using bbsdata::BytesOf;
using testing::BoardFixture;

// The area holds A.ZIP (100 bytes), B.ZIP (2048 bytes) and C.ZIP, each with a record in the base.
// OLD exists as a place to move to; NOWHERE does not.
class TakeOfflineTest : public BoardFixture {
protected:
  void SetUp() override {
    BoardFixture::SetUp();
    WriteOfflineArea();
  }

  OfflineReport Delete(std::vector<std::string> names) {
    return MoveOrDeleteFiles(board_, OfflineRequest{std::move(names), false, ""});
  }
  OfflineReport Move(std::vector<std::string> names, const std::string &destination) {
    return MoveOrDeleteFiles(board_, OfflineRequest{std::move(names), true, destination});
  }

  // Outcomes come in the order of the request's names, so a test can compare the whole list at
  // once.
  static std::vector<OfflineOutcome> Outcomes(const OfflineReport &report) {
    std::vector<OfflineOutcome> outcomes;
    for (const OfflineFile &file : report.files) {
      outcomes.push_back(file.outcome);
    }
    return outcomes;
  }
};

TEST_F(TakeOfflineTest, DeleteModeRemovesTheTaggedFilesOnly) {
  // MISSING.ZIP has no file to delete: its failure is reported in its own place and does not undo
  // or stop the others.
  const OfflineReport report = Delete({"A.ZIP", "C.ZIP", "MISSING.ZIP"});

  EXPECT_EQ(Outcomes(report),
            (std::vector<OfflineOutcome>{OfflineOutcome::kDeleted, OfflineOutcome::kDeleted,
                                         OfflineOutcome::kDeleteFailed}));
  EXPECT_FALSE(hostExists("FILES/A.ZIP"));
  EXPECT_TRUE(hostExists("FILES/B.ZIP"));
  EXPECT_FALSE(hostExists("FILES/C.ZIP"));
  EXPECT_EQ(StoredIndex().size(), 3u) << "only the pack touches the base";
}

TEST_F(TakeOfflineTest, MoveModeBringsTheFileOverAndRemovesTheOriginal) {
  // The older text differs from B.ZIP in content and length, so the 2048 bytes read back below
  // prove it was replaced.
  scratch_.write("OLD/B.ZIP", "an older copy, replaced");

  const OfflineReport report = Move({"A.ZIP", "B.ZIP"}, "C:\\OLD\\");

  EXPECT_EQ(Outcomes(report),
            (std::vector<OfflineOutcome>{OfflineOutcome::kMoved, OfflineOutcome::kMoved}));
  EXPECT_EQ(scratch_.read("OLD/A.ZIP"), std::string(100, 'x'));
  EXPECT_EQ(scratch_.read("OLD/B.ZIP"), std::string(2048, 'x'));
  EXPECT_FALSE(hostExists("FILES/A.ZIP"));
  EXPECT_FALSE(hostExists("FILES/B.ZIP"));
  EXPECT_TRUE(hostExists("FILES/C.ZIP"));
}

TEST_F(TakeOfflineTest, MoveToAMissingDirectoryKeepsTheOriginal) {
  const OfflineReport report = Move({"A.ZIP"}, "C:\\NOWHERE\\");

  // MoveOrDeleteFiles does not ask DestinationProblem itself, so a missing directory shows up here
  // as a failed copy of the file, not as a refusal.
  EXPECT_EQ(Outcomes(report), std::vector<OfflineOutcome>{OfflineOutcome::kCopyFailed});
  EXPECT_EQ(report.files[0].copyResult, dos::kCopyDestFailed);
  EXPECT_EQ(scratch_.read("FILES/A.ZIP"), std::string(100, 'x'));
}

TEST_F(TakeOfflineTest, AreaDirectoryAsDestinationIsRefusedBeforeAnything) {
  // The alias gives the area a second path with the same device and inode, which comparing the
  // names alone would miss.
  std::filesystem::create_directory_symlink(host("FILES"), host("ALIAS"));
  // Five spellings of one directory: as stored, in lower case, as a host path, through the link
  // and through a parent step.
  for (const std::string &destination :
       {std::string(kFilePath), std::string("c:\\files\\"), host("FILES") + "/",
        std::string("C:\\ALIAS\\"), std::string("C:\\OLD\\..\\FILES\\")}) {
    const OfflineReport report = Move({"A.ZIP", "B.ZIP"}, destination);

    EXPECT_EQ(report.refusal, OfflineRefusal::kDestinationIsArea) << destination;
    EXPECT_TRUE(report.files.empty());
    EXPECT_EQ(scratch_.read("FILES/A.ZIP"), std::string(100, 'x')) << destination;
  }
}

TEST_F(TakeOfflineTest, SameHostFileInTheDestinationIsNeverDeleted) {
  // The directories differ, so the run is not refused; only the check on each file sees that
  // source and destination are one file, before any copy starts.
  std::filesystem::create_hard_link(host("FILES/A.ZIP"), host("OLD/A.ZIP"));

  const OfflineReport report = Move({"A.ZIP"}, "C:\\OLD\\");

  EXPECT_EQ(Outcomes(report), std::vector<OfflineOutcome>{OfflineOutcome::kSameFile});
  EXPECT_EQ(scratch_.read("FILES/A.ZIP"), std::string(100, 'x'));
}

TEST_F(TakeOfflineTest, BaseThatCannotBeOpenedMovesAndDeletesNothing) {
  // Without its index the base does not open, and both modes return before the first name is
  // handled.
  std::filesystem::remove(host("DATA/1.idx"));

  EXPECT_EQ(Delete({"A.ZIP"}).refusal, OfflineRefusal::kBaseCannotBeOpened);
  EXPECT_EQ(Move({"B.ZIP"}, "C:\\OLD\\").refusal, OfflineRefusal::kBaseCannotBeOpened);
  EXPECT_TRUE(hostExists("FILES/A.ZIP"));
  EXPECT_TRUE(hostExists("FILES/B.ZIP"));
  EXPECT_FALSE(hostExists("OLD/B.ZIP"));
}

// With the area's lock held by another cvfbedit process (a pack from cron), nothing is deleted
// or moved: the files and the base their records are in change together or not at all.
TEST_F(TakeOfflineTest, TheLockHeldElsewhereDeletesAndMovesNothing) {
  // The lock object is never deleted, so it outlives the lambda and the second process goes on
  // holding the lock until the test is through with it.
  dos::testing::SecondProcess holder(
      [&] { return (new BaseLock(dos_, kDataDir, testing::kArea))->held(); });
  ASSERT_TRUE(holder.took());
  const auto wait = BaseLockWait();
  // The wait is a setting shared by the whole process: it is cut to 20 ms so that the two calls
  // below give up quickly, then put back for later tests.
  SetBaseLockWait(std::chrono::milliseconds(20));
  const OfflineReport deleted = Delete({"A.ZIP"});
  const OfflineReport moved = Move({"B.ZIP"}, "C:\\OLD\\");
  SetBaseLockWait(wait);
  holder.wait();

  // A lock that is not held counts as in use only when the last I/O result is a sharing violation;
  // otherwise the refusal would be kBaseCannotBeOpened.
  EXPECT_EQ(deleted.refusal, OfflineRefusal::kBaseInUse);
  EXPECT_EQ(moved.refusal, OfflineRefusal::kBaseInUse);
  EXPECT_TRUE(deleted.files.empty());
  EXPECT_TRUE(hostExists("FILES/A.ZIP"));
  EXPECT_TRUE(hostExists("FILES/B.ZIP"));
  EXPECT_FALSE(hostExists("OLD/B.ZIP"));
}

TEST_F(TakeOfflineTest, InvalidWorkingRecordDeletesNothing) {
  // The area's path is wiped and its directory made the current one, so a relative name would
  // reach A.ZIP. The recordValid check has to refuse before that can happen.
  board_.working.recordValid = false;
  board_.working.currentAreaRecord = bbsdata::AreaRecord{};
  ASSERT_TRUE(dos_.changeDir("C:\\FILES"));

  EXPECT_EQ(Delete({"A.ZIP"}).refusal, OfflineRefusal::kNoWorkingRecord);
  EXPECT_TRUE(hostExists("FILES/A.ZIP"));
}

TEST_F(TakeOfflineTest, NamesWithADirectoryPartAreRefused) {
  scratch_.write("KEEP.ZIP", "outside the area");

  // One name for each separator. The base lists neither, so no history entry is made and the run
  // goes on to refuse them one by one.
  const OfflineReport report = Delete({"..\\KEEP.ZIP", "../KEEP.ZIP"});

  EXPECT_EQ(Outcomes(report),
            (std::vector<OfflineOutcome>{OfflineOutcome::kBadName, OfflineOutcome::kBadName}));
  EXPECT_TRUE(hostExists("KEEP.ZIP"));
}

TEST_F(TakeOfflineTest, PackAfterwardsDropsTheRecordsOfTheFilesTaken) {
  // Deleting leaves the record of B.ZIP in the base; the pack then drops it and brings the area
  // record's totals into line.
  ASSERT_EQ(Delete({"B.ZIP"}).files.size(), 1u);

  ASSERT_TRUE(PackFileBase(board_).replaced);

  const std::vector<FileIndexRecord> index = StoredIndex();
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].fileName.get(), "A.ZIP");
  EXPECT_EQ(index[1].fileName.get(), "C.ZIP");
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), 2);
  EXPECT_EQ(StoredAreaRecord().totalKilobytes.get(), 2);
}

} // namespace
} // namespace cvfb::maintenance

namespace cvfb::maintenance {
namespace {

// A base with the single record A.ZIP, for tests of what may already stand at the destination or
// in place of the source.
class OfflineDestinationTest : public testing::BoardFixture {
protected:
  void SetUp() override {
    BoardFixture::SetUp();
    std::filesystem::create_directories(host("OLD"));
    std::filesystem::create_directories(host("OUTSIDE"));
    WriteBase({"A.ZIP"});
    WriteAreaFile("A.ZIP", 100);
  }
  OfflineFile Move(const std::string &name) {
    // A refused run has no files, so at(0) throws and the test fails instead of passing on an
    // outcome never set.
    return MoveOrDeleteFiles(board_, OfflineRequest{{name}, true, "C:\\OLD\\"}).files.at(0);
  }
};

// A link at the destination name, dangling or not, is neither followed nor replaced.
TEST_F(OfflineDestinationTest, LinkAtTheDestinationIsNeverWrittenThrough) {
  for (const bool dangling : {false, true}) {
    const std::string target = host(dangling ? "OUTSIDE/NOTHERE" : "OUTSIDE/TARGET");
    if (!dangling) {
      scratch_.write("OUTSIDE/TARGET", "outside");
    }
    // Takes away the link left by the first pass, not its target; on the first pass there is
    // nothing to remove.
    std::filesystem::remove(host("OLD/A.ZIP"));
    std::filesystem::create_symlink(target, host("OLD/A.ZIP"));

    const OfflineFile file = Move("A.ZIP");

    EXPECT_EQ(file.outcome, OfflineOutcome::kCopyFailed) << dangling;
    EXPECT_TRUE(hostExists("FILES/A.ZIP")) << "the original is kept";
    EXPECT_TRUE(std::filesystem::is_symlink(host("OLD/A.ZIP")));
    // For the dangling link both sides must be false: no file was created through it. For the
    // other both must be true: the target still reads as before.
    EXPECT_EQ(dangling ? std::filesystem::exists(target)
                       : scratch_.read("OUTSIDE/TARGET") == "outside",
              !dangling);
  }
}

TEST_F(OfflineDestinationTest, SourceLinkIsNotFollowed) {
  scratch_.write("OUTSIDE/SECRET", "secret");
  // LINK.ZIP has no record in the base, which does not stop the run: it reaches the copy, and the
  // copy refuses the link.
  std::filesystem::create_symlink(host("OUTSIDE/SECRET"), host("FILES/LINK.ZIP"));
  EXPECT_EQ(Move("LINK.ZIP").outcome, OfflineOutcome::kCopyFailed);
  EXPECT_FALSE(hostExists("OLD/LINK.ZIP"));
}

TEST_F(OfflineDestinationTest, OlderFileIsReplacedWholeOrLeftAsItWas) {
  scratch_.write("OLD/A.ZIP", "older");
  // The copy's flush fails; the history's, made before, does not.
  dos::SetHostFaultHook([](dos::HostCall call, const std::string &path) {
    // A nonzero result is the errno the call fails with; zero lets it go ahead. Were the history's
    // flush to fail as well, the run would be refused before the copy.
    return call == dos::HostCall::kSyncFile && path.find(".history") == std::string::npos ? ENOSPC
                                                                                          : 0;
  });
  const OfflineFile failed = Move("A.ZIP");
  // Cleared at once, so that the second move below flushes normally.
  dos::SetHostFaultHook({});
  EXPECT_EQ(failed.outcome, OfflineOutcome::kCopyIncomplete);
  EXPECT_EQ(scratch_.read("OLD/A.ZIP"), "older");
  EXPECT_TRUE(hostExists("FILES/A.ZIP"));
  // One entry means that only the older file is there: the failed copy left no partial file beside
  // it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host("OLD")), {}), 1);

  // The failed attempt kept the original, so the same move can simply be repeated.
  EXPECT_EQ(Move("A.ZIP").outcome, OfflineOutcome::kMoved);
  EXPECT_EQ(scratch_.read("OLD/A.ZIP"), std::string(100, 'x'));
  EXPECT_FALSE(hostExists("FILES/A.ZIP"));
}

// Bytes 0x8E, 0x99 and 0xE1 are letters of a DOS name in code page 437.
TEST_F(OfflineDestinationTest, Cp437NameThroughAddPackAndOffline) {
  const std::string name = "\x8E\x99\xE1.ZIP";
  WriteSourceFile(name, 1500);
  const AddReport added =
      CopyAndRegisterFiles(board_, AddRequest{kSourceDir, {name}, false, "Sysop", "01/01/2024"});
  ASSERT_TRUE(added.files.at(0).registered());
  const PackReport packed = PackFileBase(board_);
  // A.ZIP and the added file: the pack found the new name in the directory and kept its record.
  EXPECT_EQ(packed.keptRecords, 2);
  EXPECT_EQ(StoredIndex().at(1).fileName.get(), name);

  EXPECT_EQ(Move(name).outcome, OfflineOutcome::kMoved);
  // The host name carries the same bytes as the DOS name, with no conversion to another encoding.
  EXPECT_TRUE(hostExists("OLD/" + name));
  // The moved file is gone from the area, so only A.ZIP keeps its record.
  EXPECT_EQ(PackFileBase(board_).keptRecords, 1);
}

} // namespace
} // namespace cvfb::maintenance
