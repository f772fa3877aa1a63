/*
 * Tests MoveOrDeleteFiles on a scratch board whose area directory FILES holds A.ZIP, B.ZIP and
 * C.ZIP, with drive C paths leading into the scratch directory. Each test runs a delete or a move
 * through the fixture's helpers, then compares the reported outcomes or refusal with what is
 * really left on the host disk. The dialogue in TakeFilesOffline is not exercised here.
 */
#include "filebase/take_offline.h"

#include "filebase/pack.h"
#include "filebase/pack_test_support.h"

#include <gtest/gtest.h>

namespace cvfb::filebase {
namespace {

using bbsdata::BytesOf;
using testing::BoardFixture;

class TakeOfflineTest : public BoardFixture {
protected:
  void SetUp() override {
    // This override hides the base version from the test runner, so it has to be called here,
    // before the area is filled.
    BoardFixture::SetUp();
    WriteOfflineArea();
  }

  OfflineReport Delete(std::vector<std::string> names) {
    // The empty destination is never looked at, since move is false.
    return MoveOrDeleteFiles(board_, OfflineRequest{std::move(names), false, ""});
  }
  OfflineReport Move(std::vector<std::string> names, const std::string &destination) {
    return MoveOrDeleteFiles(board_, OfflineRequest{std::move(names), true, destination});
  }

  // Outcomes keep the order of the names given, so a test can compare the whole list at once.
  static std::vector<OfflineOutcome> Outcomes(const OfflineReport &report) {
    std::vector<OfflineOutcome> outcomes;
    for (const OfflineFile &file : report.files) {
      outcomes.push_back(file.outcome);
    }
    return outcomes;
  }
};

TEST_F(TakeOfflineTest, DeleteModeRemovesTheTaggedFilesOnly) {
  const OfflineReport report = Delete({"A.ZIP", "C.ZIP", "MISSING.ZIP"});

  EXPECT_EQ(Outcomes(report),
            (std::vector<OfflineOutcome>{OfflineOutcome::kDeleted, OfflineOutcome::kDeleted,
                                         OfflineOutcome::kDeleteFailed}));
  EXPECT_FALSE(hostExists("FILES/A.ZIP"));
  EXPECT_TRUE(hostExists("FILES/B.ZIP"));
  EXPECT_FALSE(hostExists("FILES/C.ZIP"));
  // Two files are gone, yet all three index records remain until a pack is run.
  EXPECT_EQ(StoredIndex().size(), 3u) << "only the pack touches the base";
}

TEST_F(TakeOfflineTest, MoveModeBringsTheFileOverAndRemovesTheOriginal) {
  // The 23 bytes already in the destination differ in length and content from the 2048 of the
  // area's B.ZIP, so the read below shows that they were replaced.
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

  EXPECT_EQ(Outcomes(report), std::vector<OfflineOutcome>{OfflineOutcome::kCopyFailed});
  // The copy result tells why the copy failed; the outcome alone says only that it did.
  EXPECT_EQ(report.files[0].copyResult, dos::kCopyDestFailed);
  EXPECT_EQ(scratch_.read("FILES/A.ZIP"), std::string(100, 'x'));
}

TEST_F(TakeOfflineTest, AreaDirectoryAsDestinationIsRefusedBeforeAnything) {
  // The link gives the area directory a name that no comparison of path text could recognise. The
  // loop adds the plain path, another letter case, the host path and a detour through "..".
  std::filesystem::create_directory_symlink(host("FILES"), host("ALIAS"));
  for (const std::string &destination :
       {std::string(kFilePath), std::string("c:\\files\\"), host("FILES") + "/",
        std::string("C:\\ALIAS\\"), std::string("C:\\OLD\\..\\FILES\\")}) {
    const OfflineReport report = Move({"A.ZIP", "B.ZIP"}, destination);

    EXPECT_EQ(report.refusal, OfflineRefusal::kDestinationIsArea) << destination;
    // No entry at all, not even a failed one: the refusal comes before the first name is handled.
    EXPECT_TRUE(report.files.empty());
    EXPECT_EQ(scratch_.read("FILES/A.ZIP"), std::string(100, 'x')) << destination;
  }
}

TEST_F(TakeOfflineTest, SameHostFileInTheDestinationIsNeverDeleted) {
  // OLD is a different directory, so the check on the destination lets the request through. Only
  // the comparison of the two files in OfflineRun::move can notice that both names share one host
  // file.
  std::filesystem::create_hard_link(host("FILES/A.ZIP"), host("OLD/A.ZIP"));

  const OfflineReport report = Move({"A.ZIP"}, "C:\\OLD\\");

  EXPECT_EQ(Outcomes(report), std::vector<OfflineOutcome>{OfflineOutcome::kSameFile});
  EXPECT_EQ(scratch_.read("FILES/A.ZIP"), std::string(100, 'x'));
}

TEST_F(TakeOfflineTest, BaseThatCannotBeOpenedMovesAndDeletesNothing) {
  // Without its index the base does not open, and both modes must then refuse before a file is
  // deleted or a copy made.
  std::filesystem::remove(host("DATA/1.idx"));

  EXPECT_EQ(Delete({"A.ZIP"}).refusal, OfflineRefusal::kBaseCannotBeOpened);
  EXPECT_EQ(Move({"B.ZIP"}, "C:\\OLD\\").refusal, OfflineRefusal::kBaseCannotBeOpened);
  EXPECT_TRUE(hostExists("FILES/A.ZIP"));
  EXPECT_TRUE(hostExists("FILES/B.ZIP"));
  EXPECT_FALSE(hostExists("OLD/B.ZIP"));
}

TEST_F(TakeOfflineTest, InvalidWorkingRecordDeletesNothing) {
  board_.working.recordValid = false;
  board_.working.currentAreaRecord = bbsdata::AreaRecord{};
  // With the record blank and the current directory set to the area, a name resolved relative to
  // it would reach the real A.ZIP. Its survival shows that the run stopped at the invalid record.
  ASSERT_TRUE(dos_.changeDir("C:\\FILES"));

  EXPECT_EQ(Delete({"A.ZIP"}).refusal, OfflineRefusal::kNoWorkingRecord);
  EXPECT_TRUE(hostExists("FILES/A.ZIP"));
}

TEST_F(TakeOfflineTest, NamesWithADirectoryPartAreRefused) {
  // The file really exists one level above FILES, so a name wrongly accepted would delete it. Both
  // kinds of slash are tried.
  scratch_.write("KEEP.ZIP", "outside the area");

  const OfflineReport report = Delete({"..\\KEEP.ZIP", "../KEEP.ZIP"});

  EXPECT_EQ(Outcomes(report),
            (std::vector<OfflineOutcome>{OfflineOutcome::kBadName, OfflineOutcome::kBadName}));
  EXPECT_TRUE(hostExists("KEEP.ZIP"));
}

TEST_F(TakeOfflineTest, PackAfterwardsDropsTheRecordsOfTheFilesTaken) {
  ASSERT_EQ(Delete({"B.ZIP"}).files.size(), 1u);

  // The delete left the record of B.ZIP behind; the pack drops it because the file is no longer on
  // disk, keeps the other two in order and brings the area's count down to 2.
  ASSERT_TRUE(PackFileBase(board_).replaced);

  const std::vector<FileIndexRecord> index = StoredIndex();
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].fileName.get(), "A.ZIP");
  EXPECT_EQ(index[1].fileName.get(), "C.ZIP");
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), 2);
  EXPECT_EQ(StoredAreaRecord().totalKilobytes.get(), 2);
}

} // namespace
} // namespace cvfb::filebase
