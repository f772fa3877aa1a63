// The board's rewrites in place while a pack runs, at each step of the pack: every one reaches
// the new base, and a record the board wrote in the new base after the renames is left alone.
#include "maintenance/in_place_writes.h"

#include "maintenance/check.h"
#include "maintenance/pack.h"
#include "maintenance/pack_test_support.h"
#include "maintenance/repair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace cvfb::maintenance {

using namespace filebase;
namespace {

using bbsdata::BytesOf;
using testing::BoardFixture;
using testing::DistinctInfo;
using testing::IndexOf;

// A board node rewriting records in place: it opens both files of the base by their paths,
// writes records at their positions, and closes them. Opened at one step and written at a later
// one, it writes into the files the pack replaced meanwhile, as a node that opened them just
// before the renames does.
class Node {
public:
  explicit Node(std::string dataDir) : dataDir_(std::move(dataDir)) {}
  ~Node() { close(); }
  Node(const Node &) = delete;
  Node &operator=(const Node &) = delete;

  bool open() {
    index_ = ::open((dataDir_ + "/1.idx").c_str(), O_RDWR | O_CLOEXEC);
    info_ = ::open((dataDir_ + "/1.cvn").c_str(), O_RDWR | O_CLOEXEC);
    return index_ >= 0 && info_ >= 0;
  }
  void close() {
    for (int *fd : {&index_, &info_}) {
      if (*fd >= 0) {
        ::close(*fd);
      }
      *fd = -1;
    }
  }
  bool isOpen() const { return index_ >= 0; }

  bool writeIndex(int64_t position, const FileIndexRecord &record) {
    return writeAt(index_, &record, sizeof record, position);
  }
  bool writeInfo(int64_t position, const FileInfoRecord &record) {
    return writeAt(info_, &record, sizeof record, position);
  }

private:
  static bool writeAt(int fd, const void *record, std::size_t size, int64_t position) {
    return ::pwrite(fd, record, size, static_cast<off_t>(position * static_cast<int64_t>(size))) ==
           static_cast<ssize_t>(size);
  }

  std::string dataDir_;
  int index_ = -1, info_ = -1;
};

FileInfoRecord HeaderAsRecord(int n) {
  FileInfoRecord header = DistinctInfo(n);
  header.description.set("Header " + std::to_string(n));
  return header;
}

class InPlaceWritesTest : public BoardFixture {
protected:
  std::string dataHost() const { return host("DATA"); }

  // A pack whose node opens the base at `openAt` and runs `write` at `writeAt` (by the paths
  // when both are one step).
  PackReport PackWithNode(PackStep openAt, PackStep writeAt,
                          const std::function<void(Node &)> &write) {
    Node node(dataHost());
    bool wrote = false;
    const PackReport report = PackFileBase(board_, [&](PackStep step) {
      if (step == openAt && !node.isOpen() && !wrote) {
        EXPECT_TRUE(node.open());
      }
      if (step == writeAt && node.isOpen()) {
        write(node);
        node.close();
        wrote = true;
      }
    });
    EXPECT_TRUE(wrote) << "the node never wrote";
    return report;
  }
};

struct StepCase {
  const char *name;
  PackStep openAt;
  PackStep writeAt;
  int64_t carried; // records the pack itself carried: what it had read before the write
};

class RewriteAtEveryStepTest : public InPlaceWritesTest,
                               public ::testing::WithParamInterface<StepCase> {};

// A.ZIP is renamed at the board (its index record), C.ZIP's description is edited and the header
// rewritten; GONE.ZIP is dropped between them, so every record the pack keeps moves.
TEST_P(RewriteAtEveryStepTest, ReachesTheNewBase) {
  WriteBase({"A.ZIP", "GONE.ZIP", "C.ZIP"});
  WriteAreaFile("A.ZIP", 10);
  WriteAreaFile("AA.ZIP", 10);
  WriteAreaFile("C.ZIP", 20);
  const FileIndexRecord renamed = IndexOf("AA.ZIP", 1);
  FileInfoRecord edited = DistinctInfo(60);
  edited.description.set("Edited at the board");
  const PackReport report = PackWithNode(GetParam().openAt, GetParam().writeAt, [&](Node &node) {
    EXPECT_TRUE(node.writeIndex(0, renamed));
    EXPECT_TRUE(node.writeInfo(3, edited));
    EXPECT_TRUE(node.writeInfo(0, HeaderAsRecord(70)));
  });

  ASSERT_TRUE(report.replaced) << report.ioResult;
  EXPECT_EQ(report.ioResult, dos::kIoOk);
  EXPECT_EQ(report.rewritesCarried, GetParam().carried);
  const std::vector<FileIndexRecord> index = StoredIndex();
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(BytesOf(index[0]), BytesOf(renamed));
  EXPECT_EQ(BytesOf(index[1]), BytesOf(IndexOf("C.ZIP", 2)));
  ASSERT_EQ(StoredInfoCount(), 3u);
  EXPECT_EQ(BytesOf(StoredInfo(0)), BytesOf(HeaderAsRecord(70)));
  EXPECT_EQ(BytesOf(StoredInfo(1)), BytesOf(DistinctInfo(1)));
  EXPECT_EQ(BytesOf(StoredInfo(2)), BytesOf(edited));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RewriteAtEveryStepTest,
    ::testing::Values(
        StepCase{"BeforeAnyRead", PackStep::kOldBaseOpened, PackStep::kOldBaseOpened, 0},
        StepCase{"AfterTheHeader", PackStep::kHeaderWritten, PackStep::kHeaderWritten, 1},
        StepCase{"AfterTheRecords", PackStep::kRecordsWritten, PackStep::kRecordsWritten, 3},
        StepCase{"BeforeTheFinalLook", PackStep::kTemporariesSynced, PackStep::kTemporariesSynced,
                 3},
        StepCase{"AfterTheFinalLook", PackStep::kTemporariesClosed, PackStep::kTemporariesClosed,
                 3},
        StepCase{"BeforeTheRenames", PackStep::kJournalWritten, PackStep::kJournalWritten, 3},
        StepCase{"IntoTheOldFilesBetweenTheRenames", PackStep::kTemporariesClosed,
                 PackStep::kIndexReplaced, 3},
        StepCase{"IntoTheOldFilesAfterTheRenames", PackStep::kTemporariesClosed,
                 PackStep::kInfoReplaced, 3}),
    [](const ::testing::TestParamInfo<StepCase> &info) { return std::string(info.param.name); });

// After the renames the board writes the new base: where it wrote a record there, what a node
// wrote into the old file since the final look is not carried over it; the rest is.
TEST_F(InPlaceWritesTest, ARecordTheBoardWroteInTheNewBaseIsLeftAlone) {
  WriteBase({"A.ZIP", "GONE.ZIP", "C.ZIP"});
  WriteAreaFile("A.ZIP", 10);
  WriteAreaFile("C.ZIP", 20);
  const FileInfoRecord intoOld = DistinctInfo(60), intoNew = DistinctInfo(61);
  const PackReport report =
      PackWithNode(PackStep::kTemporariesClosed, PackStep::kInfoReplaced, [&](Node &node) {
        EXPECT_TRUE(node.writeInfo(1, intoOld)); // A.ZIP's: carried
        EXPECT_TRUE(node.writeInfo(3, intoOld)); // C.ZIP's, then written in the new base too
        Node live(dataHost());
        EXPECT_TRUE(live.open() && live.writeInfo(2, intoNew));
      });

  ASSERT_TRUE(report.replaced) << report.ioResult;
  EXPECT_EQ(report.rewritesCarried, 1);
  EXPECT_EQ(BytesOf(StoredInfo(1)), BytesOf(intoOld));
  EXPECT_EQ(BytesOf(StoredInfo(2)), BytesOf(intoNew));
}

struct RenumberCase {
  const char *name;
  PackStep openAt;
  PackStep writeAt;
  int32_t namesOld;         // the description A.ZIP's record names after the board's rewrite
  int32_t namesNew;         // the one it names in the new base
  std::size_t descriptions; // records of the new description file, the header included
  int describedBy;          // the DistinctInfo the new base's description of A.ZIP holds
};

class RenumberedInPlaceTest : public InPlaceWritesTest,
                              public ::testing::WithParamInterface<RenumberCase> {};

// The board points A.ZIP's index record at another description: in the new base it names that
// description's copy, or a copy made for it at the final look when the pack dropped it.
TEST_P(RenumberedInPlaceTest, NamesTheCopyOfItsNewDescription) {
  WriteBase({"A.ZIP", "GONE.ZIP", "C.ZIP"});
  WriteAreaFile("A.ZIP", 10);
  WriteAreaFile("C.ZIP", 20);
  const RenumberCase &c = GetParam();
  const PackReport report = PackWithNode(c.openAt, c.writeAt, [&](Node &node) {
    EXPECT_TRUE(node.writeIndex(0, IndexOf("A.ZIP", c.namesOld)));
  });

  ASSERT_TRUE(report.replaced) << report.ioResult;
  EXPECT_EQ(report.rewritesCarried, 1);
  const std::vector<FileIndexRecord> index = StoredIndex();
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(BytesOf(index[0]), BytesOf(IndexOf("A.ZIP", c.namesNew)));
  EXPECT_EQ(BytesOf(index[1]), BytesOf(IndexOf("C.ZIP", 2)));
  ASSERT_EQ(StoredInfoCount(), c.descriptions);
  EXPECT_EQ(BytesOf(StoredInfo(static_cast<std::size_t>(c.namesNew))),
            BytesOf(DistinctInfo(c.describedBy)));
  EXPECT_EQ(BytesOf(StoredInfo(2)), BytesOf(DistinctInfo(3)));
}

INSTANTIATE_TEST_SUITE_P(
    Looks, RenumberedInPlaceTest,
    ::testing::Values(RenumberCase{"OntoAKeptOneAtTheFinalLook", PackStep::kTemporariesSynced,
                                   PackStep::kTemporariesSynced, 3, 2, 3, 3},
                      RenumberCase{"OntoADroppedOneAtTheFinalLook", PackStep::kTemporariesSynced,
                                   PackStep::kTemporariesSynced, 2, 3, 4, 2},
                      RenumberCase{"OntoAKeptOneAfterTheRenames", PackStep::kTemporariesClosed,
                                   PackStep::kInfoReplaced, 3, 2, 3, 3}),
    [](const ::testing::TestParamInfo<RenumberCase> &info) {
      return std::string(info.param.name);
    });

// A base of more records than the looks take at once, out of order (record i names description
// 7919 i mod n + 1, so that the looks read the descriptions scattered) and with every fiftieth
// file missing: rewrites at its first and last records, before the final look and after the
// renames, each reach the record that moved where its file went.
TEST_F(InPlaceWritesTest, RewritesAcrossALargeOutOfOrderBaseReachTheirRecords) {
  constexpr int kRecords = 8500;
  const auto describedBy = [](int i) { return static_cast<int32_t>(i * 7919LL % kRecords + 1); };
  std::vector<std::pair<std::string, int32_t>> entries;
  std::vector<int> kept; // old positions of the records the pack keeps, in their order
  for (int i = 0; i < kRecords; ++i) {
    entries.emplace_back("F" + std::to_string(i) + ".ZIP", describedBy(i));
    if (i % 50 != 7) {
      WriteAreaFile(entries.back().first, 1);
      kept.push_back(i);
    }
  }
  WriteBase(entries, kRecords);
  // Old index positions whose descriptions the node edits, and when.
  const std::vector<int> early = {0, 1, 4000, 8498}, late = {2, 8100, 8499};
  auto edit = [](int i) {
    FileInfoRecord record = DistinctInfo(1000 + i);
    record.description.set("Edited " + std::to_string(i));
    return record;
  };
  Node lateNode(dataHost());
  const PackReport report = PackFileBase(board_, [&](PackStep step) {
    Node node(dataHost());
    if (step == PackStep::kTemporariesSynced) {
      ASSERT_TRUE(node.open());
      for (int i : early) {
        EXPECT_TRUE(node.writeInfo(describedBy(i), edit(i)));
      }
    }
    if (step == PackStep::kTemporariesClosed) {
      ASSERT_TRUE(lateNode.open());
    }
    if (step == PackStep::kInfoReplaced) {
      for (int i : late) {
        EXPECT_TRUE(lateNode.writeInfo(describedBy(i), edit(i)));
      }
      lateNode.close();
    }
  });

  ASSERT_TRUE(report.replaced) << report.ioResult;
  EXPECT_EQ(report.rewritesCarried, static_cast<int64_t>(early.size() + late.size()));
  const std::vector<FileIndexRecord> index = StoredIndex();
  ASSERT_EQ(index.size(), kept.size());
  const std::string infos = dataFile("1.cvn");
  ASSERT_EQ(infos.size(), (kept.size() + 1) * sizeof(FileInfoRecord));
  for (std::size_t j = 0; j < kept.size(); ++j) {
    const int i = kept[j];
    const bool edited =
        std::count(early.begin(), early.end(), i) + std::count(late.begin(), late.end(), i) > 0;
    EXPECT_EQ(index[j].fileName.get(), "F" + std::to_string(i) + ".ZIP");
    ASSERT_EQ(index[j].infoRecordNo.get(), static_cast<int32_t>(j + 1));
    EXPECT_EQ(infos.substr((j + 1) * sizeof(FileInfoRecord), sizeof(FileInfoRecord)),
              BytesOf(edited ? edit(i) : DistinctInfo(describedBy(i))))
        << "old record " << i;
  }
}

// A repair carries a description the board rewrote meanwhile as it writes every description:
// its lengths within their fields.
TEST_F(InPlaceWritesTest, ARepairCarriesARewriteWithItsLengthsMended) {
  WriteBase({"A.ZIP", "GONE.ZIP", "C.ZIP"});
  WriteAreaFile("A.ZIP", 10);
  WriteAreaFile("C.ZIP", 20);
  FileInfoRecord edited = DistinctInfo(60);
  edited.description.set("Edited at the board");
  FileInfoRecord overlong = edited;
  reinterpret_cast<uint8_t *>(&overlong)[offsetof(FileInfoRecord, uploaderName)] = 200;
  FileInfoRecord mended = overlong;
  ClampLengths(mended);
  ASSERT_NE(BytesOf(mended), BytesOf(overlong));
  RepairOptions options;
  options.dropMissing = true;
  options.uploaderName = "Sysop";
  options.dateText = "01/01/2024";
  bool wrote = false;
  options.onStep = [&](PackStep step) {
    Node node(dataHost());
    if (step == PackStep::kTemporariesSynced && !wrote) {
      wrote = node.open() && node.writeInfo(3, overlong);
    }
  };
  const RepairReport report = RepairFileBase(dos_, kDataDir, board_.working, options);

  ASSERT_TRUE(wrote);
  ASSERT_EQ(report.outcome, RepairOutcome::kRepaired) << report.reason;
  const std::vector<FileIndexRecord> index = StoredIndex();
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[1].fileName.get(), "C.ZIP");
  EXPECT_EQ(BytesOf(StoredInfo(static_cast<std::size_t>(index[1].infoRecordNo.get()))),
            BytesOf(mended));
}

} // namespace
} // namespace cvfb::maintenance
