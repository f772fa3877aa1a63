/*
 * Runs whole packs and recoveries against a real base in a scratch directory and compares the
 * resulting files byte for byte. A test writes the index and description files, puts files of
 * chosen sizes in the area directory, runs the pack, then reads back the base, the area record and
 * the report. Description records differ from one another, so a record paired with the wrong index
 * entry shows up. The later tests break a pack off, by a full disk, by ending its process or by
 * laying out the leftovers by hand, and check what stands afterwards.
 */
#include "maintenance/pack.h"

#include "maintenance/pack_test_support.h"
#include "text/helpers.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cvfb::maintenance {

using namespace filebase;
namespace {

using bbsdata::BytesOf;
using testing::BoardFixture;
using testing::DistinctInfo;
using testing::IndexOf;
using testing::kArea;

// Checks shared by the pack tests. Pack() goes through the board, which supplies the uploader and
// date itself; PackWith() passes the options explicitly, because the board overload has no
// parameter for a guard.
class PackTest : public BoardFixture {
protected:
  PackReport Pack(const PackStepHook &hook = {}) { return PackFileBase(board_, hook); }
  PackReport PackWith(const PackGuard &guard) {
    PackOptions options;
    options.uploaderName = "Sysop";
    options.dateText = "01/01/2024";
    options.guard = guard;
    return PackFileBase(dos_, kDataDir, board_.working, options);
  }

  std::vector<std::string> StoredNames() const {
    std::vector<std::string> names;
    for (const FileIndexRecord &record : StoredIndex()) {
      names.push_back(record.fileName.get());
    }
    return names;
  }

  // Every kept index record names the record at its own position + 1.
  void ExpectNumberedInOrder() const {
    const std::vector<FileIndexRecord> index = StoredIndex();
    for (std::size_t i = 0; i < index.size(); ++i) {
      EXPECT_EQ(index[i].infoRecordNo.get(), static_cast<int32_t>(i + 1)) << "record " << i;
    }
    // Record 0 of the description file is the header, so three index records need four records
    // here.
    EXPECT_EQ(StoredInfoCount(), index.size() + 1);
  }

  // Checked after refusals and failures as well as successes, since a leftover temporary changes
  // how the next operation treats the base.
  void ExpectNoTemporaries() const {
    EXPECT_FALSE(hostExists("DATA/1.ibi"));
    EXPECT_FALSE(hostExists("DATA/1.ibh"));
  }
};

// The base is already numbered in order and nothing is dropped, so the rebuilt files must equal
// the old ones. The stored total of 999 is deliberately wrong: 0, 1500 and 2048 bytes count as 1 +
// 1 + 2, so a result of 4 proves a recount and not an adjustment.
TEST_F(PackTest, AllPresentKeepsEveryRecordAndRecountsTotals) {
  WriteBase({"A.ZIP", "B.ZIP", "C.ZIP"});
  WriteAreaFile("A.ZIP", 0);
  WriteAreaFile("B.ZIP", 1500);
  WriteAreaFile("C.ZIP", 2048);
  const std::string oldIndex = dataFile("1.idx");
  const std::string oldInfo = dataFile("1.cvn");
  WriteAreaRecord(3, 999);

  const PackReport report = Pack();

  EXPECT_TRUE(report.replaced);
  EXPECT_TRUE(report.totalsWritten);
  EXPECT_EQ(dataFile("1.idx"), oldIndex);
  EXPECT_EQ(dataFile("1.cvn"), oldInfo);
  EXPECT_EQ(BytesOf(StoredAreaRecord()), BytesOf(AreaRecordWith(3, 1 + 1 + 2)));
  // The copy in memory has to follow the stored record, or a later write of the working record
  // would bring the old total back.
  EXPECT_EQ(BytesOf(board_.working.currentAreaRecord), BytesOf(AreaRecordWith(3, 4)));
  ExpectNoTemporaries();
}

// An empty area directory (a mount not up yet) looks like every file gone: refused unless forced.
TEST_F(PackTest, NonePresentIsRefusedWithNothingChanged) {
  WriteBase({"A.ZIP", "B.ZIP"});
  WriteAreaRecord(2, 10);
  const std::string index = dataFile("1.idx"), info = dataFile("1.cvn");

  const PackReport report = Pack();

  EXPECT_TRUE(report.refusedDrop);
  EXPECT_TRUE(report.noneListedPresent);
  EXPECT_FALSE(report.replaced);
  // The count is filled in on a refusal too, so a message can say how many records were at stake.
  EXPECT_EQ(report.listedRecords, 2);
  EXPECT_EQ(dataFile("1.idx"), index);
  EXPECT_EQ(dataFile("1.cvn"), info);
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), 2);
  EXPECT_FALSE(std::filesystem::exists(host("DATA/1.history")));
  ExpectNoTemporaries();
}

// Percent of the base: a drop of exactly the limit is allowed, one more record is refused.
TEST_F(PackTest, MaxDropRefusesAPackDroppingMoreThanItsShare) {
  WriteBase({"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"});
  WriteAreaFile("A.ZIP", 1);
  WriteAreaFile("B.ZIP", 1);
  const std::string index = dataFile("1.idx");
  struct Case {
    int pct;
    bool refused;
  };
  // Two of the four files are gone, a drop of 50 percent, which is over both 25 and 49. A refused
  // pack changes nothing, so the same base serves both rounds and the allowed pack after them.
  for (const Case c : {Case{25, true}, Case{49, true}}) {
    PackGuard guard;
    guard.maxDropPercent = c.pct;
    const PackReport report = PackWith(guard);
    EXPECT_EQ(report.refusedDrop, c.refused) << c.pct;
    EXPECT_FALSE(report.noneListedPresent);
    EXPECT_EQ(dataFile("1.idx"), index) << c.pct;
  }
  PackGuard half;
  // Exactly the share that would go: the limit is inclusive, so this pack runs.
  half.maxDropPercent = 50;
  const PackReport packed = PackWith(half);
  EXPECT_FALSE(packed.refusedDrop);
  EXPECT_TRUE(packed.replaced);
  EXPECT_EQ(packed.droppedRecords, 2);
  // The two dropped records must be in the area's history, and the report carries the number of
  // their entry.
  EXPECT_TRUE(packed.historyId.has_value());
}

// Forcing the pack of an area with no files left empties the index and cuts the description file
// down to its header, which must survive unchanged.
TEST_F(PackTest, NonePresentLeavesTheHeaderAlone) {
  WriteBase({"A.ZIP", "B.ZIP"});
  WriteAreaRecord(2, 10);

  PackGuard force;
  // Without this the pack would be refused, as none of the listed files is there.
  force.force = true;
  const PackReport report = PackWith(force);

  EXPECT_TRUE(report.replaced);
  EXPECT_EQ(report.droppedRecords, 2);
  EXPECT_EQ(dataFile("1.idx"), "");
  EXPECT_EQ(dataFile("1.cvn"), BytesOf(testing::DistinctHeader()));
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), 0);
  EXPECT_EQ(StoredAreaRecord().totalKilobytes.get(), 0);
}

// A base that lists nothing is not refused, although no listed file is present: there is no record
// to lose. The stale totals of 5 files and 50 kilobytes go to zero.
TEST_F(PackTest, NoRecordsCopiesTheHeaderByteForByte) {
  WriteBase({});
  WriteAreaRecord(5, 50);

  ASSERT_TRUE(Pack().replaced);

  EXPECT_EQ(dataFile("1.idx"), "");
  EXPECT_EQ(dataFile("1.cvn"), BytesOf(testing::DistinctHeader()));
  EXPECT_EQ(BytesOf(StoredAreaRecord()), BytesOf(AreaRecordWith(0, 0)));
}

// Records 2 and 4 go, so descriptions 1, 3 and 5 move up to 1, 2 and 3. The order of the index
// stays as it was.
TEST_F(PackTest, KeptRecordsAreRenumberedInTheirOrder) {
  WriteBase({"A.ZIP", "GONE.ZIP", "C.ZIP", "GONE2.ZIP", "E.ZIP"});
  for (const char *name : {"A.ZIP", "C.ZIP", "E.ZIP"}) {
    WriteAreaFile(name, 10);
  }

  ASSERT_TRUE(Pack().replaced);

  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"A.ZIP", "C.ZIP", "E.ZIP"}));
  ExpectNumberedInOrder();
  EXPECT_EQ(BytesOf(StoredInfo(1)), BytesOf(DistinctInfo(1)));
  EXPECT_EQ(BytesOf(StoredInfo(2)), BytesOf(DistinctInfo(3)));
  EXPECT_EQ(BytesOf(StoredInfo(3)), BytesOf(DistinctInfo(5)));
  // Everything of an index record but its number travels unchanged.
  EXPECT_EQ(BytesOf(StoredIndex()[1]), BytesOf(IndexOf("C.ZIP", 2)));
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), 3);
}

// Kilobytes are whole units of 1024 rounded down, with a minimum of 1: 2047 bytes count as 1, 2048
// as 2, and 10245 as 10. An empty file still counts as 1.
TEST_F(PackTest, KilobyteRuleOnTheFilesOnDisk) {
  struct Case {
    std::size_t size;
    int32_t kilobytes;
  };
  for (const Case c : {Case{0, 1}, Case{1023, 1}, Case{1024, 1}, Case{1500, 1}, Case{2047, 1},
                       Case{2048, 2}, Case{10 * 1024 + 5, 10}}) {
    WriteBase({"F.DAT"});
    WriteAreaFile("F.DAT", c.size);
    ASSERT_TRUE(Pack().replaced);
    EXPECT_EQ(StoredAreaRecord().totalKilobytes.get(), c.kilobytes) << "size " << c.size;
  }
}

// Duplicates are not merged. The 3000 bytes on disk count as 2 kilobytes for each of the two
// records, so the total is 4 although there is one file.
TEST_F(PackTest, FileListedTwiceIsKeptTwiceEachWithItsOwnDescription) {
  WriteBase({"TWICE.ZIP", "TWICE.ZIP"});
  WriteAreaFile("TWICE.ZIP", 3000);

  ASSERT_TRUE(Pack().replaced);

  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"TWICE.ZIP", "TWICE.ZIP"}));
  EXPECT_EQ(BytesOf(StoredInfo(1)), BytesOf(DistinctInfo(1)));
  EXPECT_EQ(BytesOf(StoredInfo(2)), BytesOf(DistinctInfo(2)));
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), 2);
  EXPECT_EQ(StoredAreaRecord().totalKilobytes.get(), 4);
}

// Both index records name description 2, and no record names description 1. The new base gives
// each file its own copy of 2, so a later edit of one leaves the other alone; description 1 is not
// carried over.
TEST_F(PackTest, RepeatedInfoRecordNoGivesEachRecordACopy) {
  WriteBase({{"A.ZIP", 2}, {"B.ZIP", 2}}, 2);
  WriteAreaFile("A.ZIP", 1);
  WriteAreaFile("B.ZIP", 1);

  ASSERT_TRUE(Pack().replaced);

  ExpectNumberedInOrder();
  EXPECT_EQ(BytesOf(StoredInfo(1)), BytesOf(DistinctInfo(2)));
  EXPECT_EQ(BytesOf(StoredInfo(2)), BytesOf(DistinctInfo(2)));
}

// A description is found by the number in the index record, not by position. A.ZIP names 3 and
// C.ZIP names 2, so these become 1 and 2; description 1 goes with B.ZIP, whose file is missing.
TEST_F(PackTest, OutOfOrderBaseIsPairedByInfoRecordNo) {
  WriteBase({{"A.ZIP", 3}, {"B.ZIP", 1}, {"C.ZIP", 2}}, 3);
  WriteAreaFile("A.ZIP", 1);
  WriteAreaFile("C.ZIP", 1);

  ASSERT_TRUE(Pack().replaced);

  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"A.ZIP", "C.ZIP"}));
  ExpectNumberedInOrder();
  EXPECT_EQ(BytesOf(StoredInfo(1)), BytesOf(DistinctInfo(3)));
  EXPECT_EQ(BytesOf(StoredInfo(2)), BytesOf(DistinctInfo(2)));
}

TEST_F(PackTest, MissingDescriptionIsMadeAsAddingFilesMakesIt) {
  // Description 2 is named by no index record; numbers 0 and 9 name no description.
  WriteBase({{"A.ZIP", 1}, {"ZERO.ZIP", 0}, {"BEYOND.ZIP", 9}}, 2);
  WriteAreaFile("A.ZIP", 1);
  WriteAreaFile("ZERO.ZIP", 100);
  WriteAreaFile("BEYOND.ZIP", 4096);

  const PackReport report = Pack();

  ASSERT_TRUE(report.replaced);
  // A.ZIP has its description, so two are made, for the number below the first description and the
  // one past the last.
  EXPECT_EQ(report.descriptionsMade, 2);
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"A.ZIP", "ZERO.ZIP", "BEYOND.ZIP"}));
  ExpectNumberedInOrder();
  EXPECT_EQ(BytesOf(StoredInfo(1)), BytesOf(DistinctInfo(1)));
  const dos::Dos::Date today = dos_.today();
  const std::string date = text::DateText(today.year, today.month, today.day);
  // The made record depends on the size of the file on disk, here 100 and then 4096 bytes, besides
  // the uploader and the date.
  EXPECT_EQ(BytesOf(StoredInfo(2)), BytesOf(NewFileInfoRecord("John Smith", date, 100)));
  EXPECT_EQ(BytesOf(StoredInfo(3)), BytesOf(NewFileInfoRecord("John Smith", date, 4096)));
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), 3);
  EXPECT_EQ(StoredAreaRecord().totalKilobytes.get(), 1 + 1 + 4);
}

// With an empty description file neither the header nor description 1 can be read. The pack still
// goes through: it writes a header of 426 zero bytes, the length of one record, and makes a
// description for the kept file.
TEST_F(PackTest, DescriptionFileWithoutHeaderGetsAnEmptyOne) {
  scratch_.write("DATA/1.idx", BytesOf(IndexOf("A.ZIP", 1)));
  scratch_.write("DATA/1.cvn", "");
  WriteAreaFile("A.ZIP", 5);

  ASSERT_TRUE(Pack().replaced);

  EXPECT_EQ(BytesOf(StoredInfo(0)), std::string(426, '\0'));
  EXPECT_EQ(StoredInfo(1).description.get(), "None.");
  ExpectNumberedInOrder();
}

TEST_F(PackTest, HostNamesAreFoundAsTheDosLookupFindsThem) {
  // LONGNAMES has nine letters, one more than a DOS name allows before the dot, so its record is
  // dropped although a file of that spelling exists on the host. SUBDIR.TXT goes as well, because
  // a directory is not a file.
  WriteBase({"LOWER.TXT", "MIXED.TXT", "LINK.TXT", "SUBDIR.TXT", "LONGNAMES.TX"});
  WriteAreaFile("lower.txt", 2048);
  // Two spellings: the upper-case one is the one a lookup of the name opens.
  WriteAreaFile("Mixed.txt", 1);
  WriteAreaFile("MIXED.TXT", 3072);
  WriteAreaFile("target.bin", 5120);
  std::filesystem::create_symlink(host("FILES/target.bin"), host("FILES/link.txt"));
  std::filesystem::create_directories(host("FILES/subdir.txt"));
  WriteAreaFile("longnames.tx", 1);

  ASSERT_TRUE(Pack().replaced);

  // A link is no file of the area, whatever it points at: its record goes, its target counts
  // for nothing.
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"LOWER.TXT", "MIXED.TXT"}));
  // From lower.txt 2048 bytes and from MIXED.TXT 3072; counting the one-byte Mixed.txt instead
  // would give 2 + 1.
  EXPECT_EQ(StoredAreaRecord().totalKilobytes.get(), 2 + 3);
}

// While 1.ibh exists the old pair of files still belongs together, so the leftovers can be thrown
// away and the pack begun afresh, whether 1.ibi is there or not. The leftover 1.ibh is longer than
// a header and one description, so old bytes left at its end would spoil the record count.
TEST_F(PackTest, LeftoverTemporariesAreReplaced) {
  for (const bool withIndexTemporary : {true, false}) {
    WriteBase({"A.ZIP", "B.ZIP"});
    WriteAreaFile("A.ZIP", 1);
    scratch_.write("DATA/1.ibh", std::string(1000, 'h'));
    if (withIndexTemporary) {
      scratch_.write("DATA/1.ibi", "leftover index that is no packed index");
    }

    ASSERT_TRUE(Pack().replaced);

    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"A.ZIP"}));
    EXPECT_EQ(BytesOf(StoredInfo(1)), BytesOf(DistinctInfo(1)));
    ExpectNumberedInOrder();
    ExpectNoTemporaries();
  }
}

// An n.ibi alone that is no complete packed index of n.cvn may be the only index that fits the
// descriptions: the old index beside them would give every file another's description, so
// nothing is packed or changed until a sysop has looked.
TEST_F(PackTest, UndecidableLeftoverIndexIsRefused) {
  WriteBase({"A.ZIP", "B.ZIP"});
  WriteAreaFile("A.ZIP", 1);
  scratch_.write("DATA/1.ibi", "leftover index that is no packed index");
  const std::string oldIndex = dataFile("1.idx");

  const PackReport report = Pack();

  EXPECT_FALSE(report.replaced);
  EXPECT_NE(report.ioResult, 0);
  // Opening the base is refused too, so other operations cannot work on a pair of files that may
  // not match.
  EXPECT_FALSE(FileBaseOpens(board_));
  EXPECT_EQ(dataFile("1.idx"), oldIndex);
  // The leftover must stay on the disk, as it may be the one index that fits.
  EXPECT_TRUE(hostExists("DATA/1.ibi"));
}

TEST_F(PackTest, BaseThatCannotBeOpenedIsLeftAndTotalsKept) {
  WriteBase({"A.ZIP"});
  // With the index alone no description can be copied, so the pack has to stop before it writes
  // anything.
  std::filesystem::remove(host("DATA/1.cvn"));
  WriteAreaRecord(7, 70);

  const PackReport report = Pack();

  EXPECT_FALSE(report.opened);
  EXPECT_NE(report.ioResult, 0);
  // The error is also left in the DOS layer, for callers that look there instead of at the report.
  EXPECT_NE(dos_.lastIoResult, 0);
  EXPECT_EQ(BytesOf(StoredAreaRecord()), BytesOf(AreaRecordWith(7, 70)));
  EXPECT_EQ(dataFile("1.idx"), BytesOf(IndexOf("A.ZIP", 1)));
  ExpectNoTemporaries();
}

TEST_F(PackTest, MissingAreaDirectoryDropsNothing) {
  WriteBase({"A.ZIP", "B.ZIP"});
  const std::string oldIndex = dataFile("1.idx");
  // Unlike an empty directory, a missing one cannot be listed at all, so this pack stops without
  // knowing which files are there.
  std::filesystem::remove_all(host("FILES"));
  WriteAreaRecord(2, 20);

  const PackReport report = Pack();

  EXPECT_FALSE(report.replaced);
  EXPECT_EQ(dataFile("1.idx"), oldIndex);
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), 2);
  ExpectNoTemporaries();
}

// The path to the files comes from the working record, so an invalid one must stop the pack before
// the base or the stored area record is touched.
TEST_F(PackTest, InvalidWorkingRecordIsNeverPackedOrWritten) {
  WriteBase({"A.ZIP"});
  const std::string oldIndex = dataFile("1.idx");
  board_.working.recordValid = false;
  board_.working.currentAreaRecord = bbsdata::AreaRecord{};
  WriteAreaRecord(1, 1);

  EXPECT_FALSE(Pack().replaced);

  EXPECT_EQ(dataFile("1.idx"), oldIndex);
  EXPECT_EQ(BytesOf(StoredAreaRecord()), BytesOf(AreaRecordWith(1, 1)));
}

TEST_F(PackTest, BaseOverTheLimitStoresTheLargestFileCount) {
  // Three records over what the file count may hold. They all carry one name, so a single file on
  // disk keeps every one of them.
  constexpr int kRecords = kMaxFileCount + 3;
  std::vector<std::string> names(kRecords, "SAME.ZIP");
  WriteBase(names);
  WriteAreaFile("SAME.ZIP", 10);

  const PackReport report = Pack();

  ASSERT_TRUE(report.replaced);
  EXPECT_EQ(report.keptRecords, kRecords);
  EXPECT_EQ(StoredIndex().size(), static_cast<std::size_t>(kRecords));
  // The stored count stops at the limit while the index keeps all records. The kilobytes are not
  // cut: 10 bytes count as 1 for each record.
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), kMaxFileCount);
  EXPECT_EQ(StoredAreaRecord().totalKilobytes.get(), kRecords);
}

// A small file system that the new base does not fit on beside the old one.
class FullDiskPackTest : public PackTest {
protected:
  // The mount covers DATA, so the test has to write its base and area record after this has run.
  // Without root the mount is not even tried and the test is skipped.
  void SetUp() override {
    PackTest::SetUp();
    if (::geteuid() != 0 || ::mount("tmpfs", host("DATA").c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "a 64 KiB tmpfs cannot be mounted here (needs root)";
    }
    mounted_ = true;
  }
  // TearDown also runs after a skipped SetUp, so the flag keeps it from unmounting something that
  // was not mounted.
  void TearDown() override {
    if (mounted_) {
      ::umount(host("DATA").c_str());
    }
  }
  bool mounted_ = false;
};

TEST_F(FullDiskPackTest, FailureWhileWritingLeavesTheOldBaseAndTotals) {
  WriteAreaRecord(100, 1000);
  WriteUser("JOHN", "SMITH");
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) {
    names.push_back("F" + std::to_string(i) + ".ZIP");
    // Every file is present, so the new base is as large as the old one.
    WriteAreaFile(names.back(), 1);
  }
  WriteBase(names);
  const std::string oldIndex = dataFile("1.idx");
  const std::string oldInfo = dataFile("1.cvn");
  // A header and 100 descriptions take 43026 of the 65536 bytes. The 22510 left cannot hold a
  // second copy, so the pack runs out of room while it writes the temporaries.
  ASSERT_EQ(oldInfo.size(), 101u * 426u) << "the fixture itself must fit";

  const PackReport report = Pack();

  EXPECT_TRUE(report.opened);
  EXPECT_FALSE(report.replaced);
  EXPECT_NE(report.ioResult, 0);
  EXPECT_EQ(dataFile("1.idx"), oldIndex);
  EXPECT_EQ(dataFile("1.cvn"), oldInfo);
  EXPECT_EQ(BytesOf(StoredAreaRecord()), BytesOf(AreaRecordWith(100, 1000)));
  ExpectNoTemporaries();
}

// The pack is stopped dead after each of its steps in turn; whatever the step, the recovery
// that the next operation runs leaves the whole old base or the whole new one.
TEST_F(PackTest, KilledAtAnyStepLeavesTheOldOrTheNewBase) {
  // Written afresh for each round, because the child process works on the same files on disk as
  // the parent.
  const auto writeFixture = [&] {
    WriteBase({{"A.ZIP", 2}, {"GONE.ZIP", 1}, {"C.ZIP", 3}}, 3);
    WriteAreaRecord(3, 30);
  };
  WriteAreaFile("A.ZIP", 2048);
  WriteAreaFile("C.ZIP", 1);
  writeFixture();
  const std::string oldIndex = dataFile("1.idx");
  const std::string oldInfo = dataFile("1.cvn");
  // An undisturbed pack supplies the bytes that a complete new base must have; the rounds below
  // are compared with them.
  ASSERT_TRUE(Pack().replaced);
  const std::string newIndex = dataFile("1.idx");
  const std::string newInfo = dataFile("1.cvn");
  ASSERT_NE(newIndex, oldIndex);

  constexpr int kStopped = 0;
  constexpr int kRanToTheEnd = 3;
  int sawOld = 0, sawNew = 0;
  // The loop has no fixed end: stopAt grows until a child makes fewer hook calls than that and
  // runs through, so a step added to the pack is covered without a change here.
  for (int stopAt = 1;; ++stopAt) {
    writeFixture();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int steps = 0;
      // Runs in the child. Leaving through _exit skips destructors and exit handlers, so no
      // clean-up in the pack can tidy what a sudden end would leave behind.
      PackFileBase(board_, [&](PackStep) {
        if (++steps == stopAt) {
          ::_exit(kStopped);
        }
      });
      ::_exit(kRanToTheEnd);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kRanToTheEnd) {
      // The first stopAt not reached is one more than the number of hook calls, so this asks for
      // at least nine; a hook that was not called would otherwise let the test pass at once.
      EXPECT_GT(stopAt, 9) << "every step was reached";
      break;
    }

    const RecoveryReport recovery = RecoverInterruptedPack(board_);

    EXPECT_NE(recovery.outcome, PackRecovery::kFailed);
    EXPECT_NE(recovery.outcome, PackRecovery::kLeftAlone);
    // Both files must match the same side. An old index beside new descriptions fits neither test,
    // and that mixture would give files the wrong descriptions.
    const bool isOld = dataFile("1.idx") == oldIndex && dataFile("1.cvn") == oldInfo;
    const bool isNew = dataFile("1.idx") == newIndex && dataFile("1.cvn") == newInfo;
    EXPECT_TRUE(isOld || isNew) << "stopped at step " << stopAt;
    ExpectNoTemporaries();
    // A finished pack must also bring the totals up to date: two files, with 2048 bytes and 1 byte
    // counting as 2 + 1.
    if (recovery.outcome == PackRecovery::kFinished) {
      EXPECT_TRUE(recovery.totalsWritten);
      EXPECT_EQ(StoredAreaRecord().fileCount.get(), 2);
      EXPECT_EQ(StoredAreaRecord().totalKilobytes.get(), 3);
    }
    sawOld += isOld;
    sawNew += isNew;
    // The next pack works on whatever the recovery left.
    ASSERT_TRUE(Pack().replaced) << "stopped at step " << stopAt;
    // Packing the old base or the new one ends in the same bytes, since a pack of an already
    // packed base changes nothing in it.
    EXPECT_EQ(dataFile("1.idx"), newIndex);
    EXPECT_EQ(dataFile("1.cvn"), newInfo);
  }
  // Both outcomes must have come up, or the stops would have covered just one side of the replace.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

// One state of the disk, laid out by hand, and what the recovery must make of it. No journal is
// written, so the outcome rests on the temporaries and the two base files.
struct RecoveryCase {
  const char *name;
  bool infoTemporary;  // 1.ibh present
  bool indexTemporary; // 1.ibi present
  bool infoReplaced;   // 1.cvn already holds the new descriptions
  bool indexComplete;  // 1.ibi holds the whole new index
  PackRecovery outcome;
};

class RecoveryTest : public BoardFixture, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(RecoveryTest, FinishesOrUndoesOnlyWhatAPackLeaves) {
  const RecoveryCase c = GetParam();
  const std::string oldIndex = IndexBytes({{"A.ZIP", 2}, {"B.ZIP", 1}});
  const std::string oldInfo = InfoBytes(2);
  const std::string newIndex = IndexBytes({{"A.ZIP", 1}});
  // A.ZIP named description 2 in the old base; here that description comes first after the header,
  // which is why the new index names it as 1.
  const std::string newInfo = BytesOf(testing::DistinctHeader()) + BytesOf(DistinctInfo(2));
  scratch_.write("DATA/1.idx", oldIndex);
  scratch_.write("DATA/1.cvn", c.infoReplaced ? newInfo : oldInfo);
  if (c.infoTemporary) {
    scratch_.write("DATA/1.ibh", newInfo);
  }
  if (c.indexTemporary) {
    // The cut index keeps the first ten bytes of its one record.
    scratch_.write("DATA/1.ibi", c.indexComplete ? newIndex : newIndex.substr(0, 10));
  }
  WriteAreaFile("A.ZIP", 4096);

  const RecoveryReport report = RecoverInterruptedPack(dos_, kDataDir, kArea);

  EXPECT_EQ(report.outcome, c.outcome);
  switch (c.outcome) {
  case PackRecovery::kFinished:
    EXPECT_EQ(dataFile("1.idx"), newIndex);
    EXPECT_EQ(dataFile("1.cvn"), newInfo);
    EXPECT_EQ(StoredAreaRecord().fileCount.get(), 1);
    EXPECT_EQ(StoredAreaRecord().totalKilobytes.get(), 4);
    break;
  case PackRecovery::kUndone:
  case PackRecovery::kNothingToDo:
    EXPECT_EQ(dataFile("1.idx"), oldIndex);
    EXPECT_EQ(dataFile("1.cvn"), oldInfo);
    EXPECT_FALSE(hostExists("DATA/1.ibi"));
    EXPECT_FALSE(hostExists("DATA/1.ibh"));
    break;
  // For kLeftAlone. 1.cvn is not compared, since one of these cases starts with the new
  // descriptions and the other with the old.
  default:
    EXPECT_EQ(dataFile("1.idx"), oldIndex);
    EXPECT_TRUE(hostExists("DATA/1.ibi"));
    break;
  }
  // Totals are written when a pack is finished; undoing one or leaving it alone must not touch the
  // area record.
  if (c.outcome != PackRecovery::kFinished) {
    EXPECT_EQ(BytesOf(StoredAreaRecord()), BytesOf(AreaRecordWith(0, 0)));
  }
}

// The last three cases all have 1.ibi without 1.ibh, and differ in whether the two files fit. The
// whole new index has one record: beside the new 1.cvn, with one description, the pack is
// finished, but beside the old one, with two, nothing is touched.
INSTANTIATE_TEST_SUITE_P(
    States, RecoveryTest,
    ::testing::Values(
        RecoveryCase{"Clean", false, false, false, false, PackRecovery::kNothingToDo},
        RecoveryCase{"InfoTemporaryOnly", true, false, false, false, PackRecovery::kUndone},
        RecoveryCase{"BothTemporaries", true, true, false, true, PackRecovery::kUndone},
        RecoveryCase{"InfoReplaced", false, true, true, true, PackRecovery::kFinished},
        RecoveryCase{"IndexCutShort", false, true, true, false, PackRecovery::kLeftAlone},
        RecoveryCase{"IndexNotOfThisInfoFile", false, true, false, true, PackRecovery::kLeftAlone}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace cvfb::maintenance
