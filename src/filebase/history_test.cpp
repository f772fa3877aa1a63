#include "filebase/history.h"

#include "dos/host_io.h"
#include "dos/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace cvfb::filebase {
namespace {

using bbsdata::BytesOf;
using bbsdata::ScratchDir;

class HistoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    dataDir_ = dir_.str() + "/";
    dir_.write("1.idx", "");
    SetHistoryClock([this] { return now_; });
  }
  void TearDown() override {
    SetHistoryClock({});
    dos::SetHostFaultHook({});
  }

  static HistoryEntry Entry(const std::string &kind, int records = 1) {
    HistoryEntry entry;
    entry.user = "sysop";
    entry.action = "cvfbedit " + kind + " 1";
    entry.kind = kind;
    for (int i = 0; i < records; ++i) {
      HistoryRecord record;
      record.index = NewFileIndexRecord("FILE" + std::to_string(i) + ".ZIP", i + 1);
      record.info = NewFileInfoRecord("Uploader", "12/25/2026", 1000 + i);
      record.info.description.set("Description " + std::to_string(i));
      record.info.reservedValue.set(0x7F7F7F7F); // bytes not interpreted travel too
      record.fate = kFateKept;
      record.position = i;
      entry.records.push_back(record);
    }
    return entry;
  }

  std::optional<uint64_t> append(HistoryEntry entry, dos::Dos *with = nullptr) {
    return AppendHistory(with != nullptr ? *with : dos_, dataDir_, 1, std::move(entry));
  }
  std::string historyPath() const { return dir_.str() + "/1.history"; }

  ScratchDir dir_;
  std::string dataDir_;
  dos::Dos dos_{dos::EnvironmentFromMap({})};
  int64_t now_ = 1'800'000'000;
};

TEST_F(HistoryTest, EntriesComeBackWholeWithIdsInOrder) {
  HistoryEntry first = Entry("pack", 2);
  first.records[1].fate = MovedFate("D:\\OLD\\");
  first.records[1].after = NewFileInfoRecord("Other", "01/01/2027", 5);
  first.records[0].infoKnown = false;
  ASSERT_EQ(append(first), 1u);
  now_ += 60;
  HistoryEntry undo = Entry("undo", 0);
  undo.undoes = 1;
  ASSERT_EQ(append(undo), 2u);

  const HistoryContents contents = ReadHistory(dos_, dataDir_, 1);
  ASSERT_TRUE(contents.readable);
  EXPECT_FALSE(contents.torn);
  ASSERT_EQ(contents.entries.size(), 2u);
  const HistoryEntry &read = contents.entries[0];
  EXPECT_EQ(read.id, 1u);
  EXPECT_EQ(read.time, 1'800'000'000);
  EXPECT_EQ(read.user, "sysop");
  EXPECT_EQ(read.action, "cvfbedit pack 1");
  EXPECT_EQ(read.kind, "pack");
  ASSERT_EQ(read.records.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(BytesOf(read.records[i].index), BytesOf(first.records[i].index));
    EXPECT_EQ(BytesOf(read.records[i].info), BytesOf(first.records[i].info));
    EXPECT_EQ(read.records[i].position, static_cast<int64_t>(i));
  }
  EXPECT_FALSE(read.records[0].after.has_value());
  EXPECT_FALSE(read.records[0].infoKnown);
  EXPECT_TRUE(read.records[1].infoKnown);
  ASSERT_TRUE(read.records[1].after.has_value());
  EXPECT_EQ(BytesOf(*read.records[1].after), BytesOf(*first.records[1].after));
  EXPECT_EQ(MovedTo(read.records[1].fate), "D:\\OLD\\");
  EXPECT_EQ(contents.entries[1].undoes, 1u);
  EXPECT_EQ(contents.entries[1].time, 1'800'000'060);
}

// Records are stored by their parts (a description record only when there is one, what an
// overwrite wrote as the bytes it changed) and come back byte for byte, whatever they hold.
TEST_F(HistoryTest, EveryKindOfRecordComesBackByteForByte) {
  HistoryEntry entry = Entry("import", 6);
  entry.records[0].infoKnown = false;
  entry.records[0].info = FileInfoRecord{}; // no description: none stored
  entry.records[1].infoKnown = false;       // none known, yet bytes that are not zero
  FileInfoRecord changed = entry.records[2].info;
  changed.description.set("Another");
  changed.extendedLines[4].set("last line");
  entry.records[2].after = changed;               // two runs, one of them the record's last bytes
  entry.records[3].after = entry.records[3].info; // an overwrite that wrote the same bytes
  FileInfoRecord everything;
  std::memset(reinterpret_cast<uint8_t *>(&everything), 0xA5, sizeof everything);
  entry.records[4].after = everything; // every byte changed
  entry.records[5].infoKnown = false;
  entry.records[5].info = FileInfoRecord{};
  entry.records[5].after = changed; // written where none was known
  ASSERT_TRUE(append(entry));
  const HistoryContents contents = ReadHistory(dos_, dataDir_, 1);
  ASSERT_EQ(contents.entries.size(), 1u);
  const std::vector<HistoryRecord> &read = contents.entries[0].records;
  ASSERT_EQ(read.size(), entry.records.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const HistoryRecord &was = entry.records[i];
    EXPECT_EQ(BytesOf(read[i].index), BytesOf(was.index)) << i;
    EXPECT_EQ(BytesOf(read[i].info), BytesOf(was.info)) << i;
    EXPECT_EQ(read[i].infoKnown, was.infoKnown) << i;
    EXPECT_EQ(read[i].fate, was.fate) << i;
    EXPECT_EQ(read[i].position, was.position) << i;
    ASSERT_EQ(read[i].after.has_value(), was.after.has_value()) << i;
    if (was.after) {
      EXPECT_EQ(BytesOf(*read[i].after), BytesOf(*was.after)) << i;
    }
  }
  // What a sort keeps of each record, its index record and place, takes a few dozen bytes.
  HistoryEntry sort = Entry("sort", 1000);
  for (HistoryRecord &record : sort.records) {
    record.info = FileInfoRecord{};
    record.infoKnown = false;
  }
  EXPECT_LT(EncodeHistoryEntry(sort).size(), 1000u * 40);
}

TEST_F(HistoryTest, AMissingHistoryIsEmptyAndTheUserIsTheHostOne) {
  EXPECT_TRUE(ReadHistory(dos_, dataDir_, 1).entries.empty());
  EXPECT_TRUE(ReadHistory(dos_, dataDir_, 1).readable);
  HistoryEntry entry = Entry("describe");
  entry.user.clear();
  ASSERT_TRUE(append(entry));
  EXPECT_EQ(ReadHistory(dos_, dataDir_, 1).entries[0].user, HistoryUser());
  EXPECT_FALSE(HistoryUser().empty());
}

// A crash in the middle of an append leaves part of a frame: it is ignored on reading, and the
// next append takes its place, numbered after the last whole entry.
TEST_F(HistoryTest, ATornLastEntryIsIgnoredAndReplacedByTheNextAppend) {
  ASSERT_EQ(append(Entry("pack")), 1u);
  const std::string whole = dir_.read("1.history");
  for (const std::size_t cut : {std::size_t{3}, std::size_t{20}, std::size_t{400}}) {
    const std::string frame = EncodeHistoryEntry(Entry("repair", 2));
    dir_.write("1.history", whole + frame.substr(0, frame.size() - cut));
    const HistoryContents torn = ReadHistory(dos_, dataDir_, 1);
    EXPECT_TRUE(torn.torn);
    ASSERT_EQ(torn.entries.size(), 1u) << cut;
  }
  // A whole-length frame whose bytes were not all written is caught by its checksum.
  std::string damaged = EncodeHistoryEntry(Entry("repair"));
  damaged[100] ^= 0x40;
  dir_.write("1.history", whole + damaged);
  EXPECT_EQ(ReadHistory(dos_, dataDir_, 1).entries.size(), 1u);

  ASSERT_EQ(append(Entry("describe")), 2u);
  const HistoryContents after = ReadHistory(dos_, dataDir_, 1);
  EXPECT_FALSE(after.torn);
  ASSERT_EQ(after.entries.size(), 2u);
  EXPECT_EQ(after.entries[1].kind, "describe");
}

TEST_F(HistoryTest, AFailedFlushIsReportedSoTheChangeIsNotMade) {
  dos::SetHostFaultHook([](dos::HostCall call, const std::string &) {
    return call == dos::HostCall::kSyncFile ? EIO : 0;
  });
  EXPECT_FALSE(append(Entry("pack")).has_value());
  EXPECT_NE(dos_.lastIoResult, dos::kIoOk);
}

TEST_F(HistoryTest, AHistoryInADirectoryThatCannotBeWrittenIsAFailure) {
  dos::Dos dos{dos::EnvironmentFromMap({})};
  EXPECT_FALSE(AppendHistory(dos, dir_.str() + "/no such dir/", 1, Entry("pack")).has_value());
}

TEST_F(HistoryTest, TheFileTakesTheModeOfTheIndex) {
  ::chmod((dir_.str() + "/1.idx").c_str(), 0640);
  ASSERT_TRUE(append(Entry("pack")));
  struct stat st {};
  ASSERT_EQ(::stat(historyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(HistoryTest, EntriesOlderThanTheAgeLimitGoAtTheNextAppend) {
  dos::Dos dos{dos::EnvironmentFromMap({{"CVFBEDIT_HISTORY_DAYS", "10"}})};
  ASSERT_EQ(append(Entry("pack"), &dos), 1u);
  now_ += 5 * 86400;
  ASSERT_EQ(append(Entry("describe"), &dos), 2u);
  now_ += 6 * 86400; // the first is now 11 days old, the second 6
  ASSERT_EQ(append(Entry("repair"), &dos), 3u);
  const HistoryContents contents = ReadHistory(dos_, dataDir_, 1);
  ASSERT_EQ(contents.entries.size(), 2u);
  EXPECT_EQ(contents.entries[0].id, 2u);
  EXPECT_EQ(contents.entries[1].id, 3u);
}

TEST_F(HistoryTest, TheOldestEntriesGoWhenTheFileOutgrowsItsSize) {
  dos::Dos dos{dos::EnvironmentFromMap({{"CVFBEDIT_HISTORY_MB", "1"}})};
  const std::size_t frame = EncodeHistoryEntry(Entry("pack", 100)).size(); // about 45 KB
  const uint64_t appends = (1u << 20) / frame + 5;
  for (uint64_t i = 1; i <= appends; ++i) {
    ASSERT_EQ(append(Entry("pack", 100), &dos), i);
  }
  const HistoryContents contents = ReadHistory(dos_, dataDir_, 1);
  EXPECT_LE(std::filesystem::file_size(historyPath()), 1u << 20);
  ASSERT_FALSE(contents.entries.empty());
  EXPECT_EQ(contents.entries.back().id, appends); // ids go on after a trim
  EXPECT_GT(contents.entries.front().id, 1u);
  EXPECT_GE(contents.entries.size(), std::size_t{10});
}

TEST_F(HistoryTest, AnEntryLargerThanTheLimitIsStillKept) {
  dos::Dos dos{dos::EnvironmentFromMap({{"CVFBEDIT_HISTORY_MB", "1"}})};
  ASSERT_TRUE(append(Entry("pack", 1), &dos));
  ASSERT_EQ(append(Entry("pack", 3000), &dos), 2u); // about 1.3 MB
  const HistoryContents contents = ReadHistory(dos_, dataDir_, 1);
  ASSERT_EQ(contents.entries.size(), 1u);
  EXPECT_EQ(contents.entries[0].records.size(), 3000u);
}

TEST_F(HistoryTest, LimitsComeFromTheEnvironmentOrTheDefaults) {
  const HistoryLimits defaults = HistoryLimitsOf(dos_);
  EXPECT_GE(defaults.maxAgeSeconds, 90LL * 86400);
  EXPECT_LE(defaults.maxBytes, 16LL << 20);
  for (const char *bad : {"", "0", "-3", "ten", "99999999999"}) {
    dos::Dos dos{dos::EnvironmentFromMap({{"CVFBEDIT_HISTORY_DAYS", bad}})};
    EXPECT_EQ(HistoryLimitsOf(dos).maxAgeSeconds, defaults.maxAgeSeconds) << bad;
  }
  dos::Dos dos{
      dos::EnvironmentFromMap({{"CVFBEDIT_HISTORY_DAYS", "30"}, {"CVFBEDIT_HISTORY_MB", "2"}})};
  EXPECT_EQ(HistoryLimitsOf(dos).maxAgeSeconds, 30LL * 86400);
  EXPECT_EQ(HistoryLimitsOf(dos).maxBytes, 2LL << 20);
}

TEST(HistoryUndone, AnUndoneUndoLeavesItsEntryStanding) {
  auto entry = [](uint64_t id, uint64_t undoes) {
    HistoryEntry e;
    e.id = id;
    e.undoes = undoes;
    return e;
  };
  // 2 undid 1, 3 undid 2 (so 1 stands again), 4 undid 1 once more.
  EXPECT_EQ(UndoneEntries({entry(1, 0), entry(2, 1)}), (std::vector<uint64_t>{1}));
  EXPECT_EQ(UndoneEntries({entry(1, 0), entry(2, 1), entry(3, 2)}), (std::vector<uint64_t>{2}));
  EXPECT_EQ(UndoneEntries({entry(1, 0), entry(2, 1), entry(3, 2), entry(4, 1)}),
            (std::vector<uint64_t>{1, 2}));
}

} // namespace
} // namespace cvfb::filebase
