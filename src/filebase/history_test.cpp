#include "filebase/history.h"

#include "dos/host_io.h"
#include "dos/scratch_dir.h"
#include "filebase/history_test_support.h"

#include <gtest/gtest.h>

#include <cstddef>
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

// An overwrite of some fields keeps those fields alone, before and after, each byte as it was
// (bytes behind a text's length included); every other byte reads back as zero. One that wrote
// the whole record keeps both whole.
TEST_F(HistoryTest, AnOverwriteOfSomeFieldsKeepsOnlyThoseFields) {
  constexpr std::size_t kDescription = offsetof(FileInfoRecord, description);
  constexpr std::size_t kLine = offsetof(FileInfoRecord, extendedLines);
  constexpr std::size_t kText = sizeof(PascalText<50>);
  HistoryEntry entry = Entry("edit", 3);
  for (HistoryRecord &record : entry.records) {
    record.fate = kFateOverwritten;
    auto *bytes = reinterpret_cast<uint8_t *>(&record.info);
    for (std::size_t i = kDescription; i < kDescription + kText; ++i) {
      bytes[i] = static_cast<uint8_t>(0xC0 + i % 7); // what a board left behind the text
    }
    record.info.description.set("Old description");
  }
  FileInfoRecord longer = entry.records[0].info;
  longer.description.set("A much longer description than the one before");
  longer.extendedLines[4].set("last line"); // a range that ends with the record
  entry.records[0].after = longer;
  entry.records[0].written = {{kDescription, kText}, {kLine + 4 * kText, kText}};
  FileInfoRecord numbers = entry.records[1].info;
  numbers.description.set("Old"); // shorter: the bytes behind it stay
  numbers.uploaderNumber.set(-2);
  numbers.uploadDate.set("12/31/2027");
  numbers.fileSize.set(0x01020304);
  entry.records[1].after = numbers;
  entry.records[1].written = {{kDescription, kText},
                              {offsetof(FileInfoRecord, uploaderNumber), 2 + 11},
                              {offsetof(FileInfoRecord, fileSize), 4}};
  FileInfoRecord whole = entry.records[2].info;
  whole.uploaderName.set("Rewritten whole");
  entry.records[2].after = whole;
  ASSERT_TRUE(append(entry));

  const std::vector<HistoryRecord> read = ReadHistory(dos_, dataDir_, 1).entries.at(0).records;
  ASSERT_EQ(read.size(), 3u);
  for (std::size_t r = 0; r < 2; ++r) {
    const HistoryRecord &was = entry.records[r];
    EXPECT_EQ(read[r].written, was.written) << r;
    ASSERT_TRUE(read[r].after) << r;
    const std::string before = BytesOf(was.info), after = BytesOf(*was.after);
    std::string keptBefore(sizeof(FileInfoRecord), '\0'), keptAfter = keptBefore;
    for (const FieldWrites::Range &range : was.written) {
      keptBefore.replace(range.offset, range.size, before.substr(range.offset, range.size));
      keptAfter.replace(range.offset, range.size, after.substr(range.offset, range.size));
    }
    EXPECT_EQ(BytesOf(read[r].info), keptBefore) << r;
    EXPECT_EQ(BytesOf(*read[r].after), keptAfter) << r;
    EXPECT_EQ(BytesOf(read[r].index), BytesOf(was.index)) << r;
    EXPECT_EQ(read[r].fate, kFateOverwritten);
    EXPECT_EQ(read[r].position, was.position);
  }
  EXPECT_TRUE(read[2].written.empty());
  EXPECT_EQ(BytesOf(read[2].info), BytesOf(entry.records[2].info));
  EXPECT_EQ(BytesOf(*read[2].after), BytesOf(whole));

  // What an import of a list writes to a record still "None." (a description and a line) takes
  // about a hundred bytes, a fifth of a whole description record.
  HistoryEntry import = Entry("import", 1000);
  for (HistoryRecord &record : import.records) {
    record.info = NewFileInfoRecord("Uploader", "12/25/2026", 1000);
    record.fate = kFateOverwritten;
    FileInfoRecord after = record.info;
    after.description.set("A description of file number 12345");
    after.extendedLines[0].set("and its second line");
    record.after = after;
    record.written = {{kDescription, kText}, {kLine, kText}};
  }
  EXPECT_LT(EncodeHistoryEntry(import).size(), 1000u * 100);
}

// An overwrite imaged straight from the records is the same bytes as one made from a
// HistoryRecord; it tells a record that still holds the bytes before in every written field
// (whatever another field holds) from one that does not, and its after bytes land in the
// written fields alone.
TEST_F(HistoryTest, AnOverwriteImagedFromTheRecordsChecksAndWritesItsFieldsAlone) {
  constexpr std::size_t kDescription = offsetof(FileInfoRecord, description);
  constexpr std::size_t kLine = offsetof(FileInfoRecord, extendedLines);
  constexpr std::size_t kText = sizeof(PascalText<50>);
  const FileIndexRecord index = NewFileIndexRecord("FILE.ZIP", 7);
  FileInfoRecord before = NewFileInfoRecord("Uploader", "12/25/2026", 1000);
  before.extendedLines[1].set("a line the change keeps");
  FileInfoRecord after = before;
  after.description.set("A description of file number 12345");
  after.extendedLines[0].set("and its second line");
  const std::vector<FieldWrites::Range> written = {{kDescription, kText}, {kLine, kText}};

  HistoryRecords fast;
  const std::size_t at = fast.addOverwrite(index, 130, before, after, written);
  HistoryRecord record;
  record.index = index;
  record.info = before;
  record.fate = kFateOverwritten;
  record.position = 130;
  record.after = after;
  record.written = written;
  EXPECT_EQ(fast.bytes(), HistoryRecords({record}).bytes());

  const auto changed = [&](auto change) {
    FileInfoRecord now = before;
    change(now);
    return now;
  };
  struct Case {
    const char *what;
    FileInfoRecord now;
    bool holdsBefore;
  };
  const Case cases[] = {
      {"as imaged", before, true},
      {"another field", changed([](FileInfoRecord &r) { r.uploaderName.set("Board"); }), true},
      {"a line not written", changed([](FileInfoRecord &r) { r.extendedLines[1].set("x"); }), true},
      {"a written field", changed([](FileInfoRecord &r) { r.extendedLines[0].set("x"); }), false},
      {"a byte behind a text",
       changed([](FileInfoRecord &r) { r.description.bytes[kText - 1] = 'z'; }), false},
  };
  for (const Case &c : cases) {
    FileInfoRecord written = c.now;
    EXPECT_EQ(fast.putAfter(at, &written), c.holdsBefore) << c.what;
    FileInfoRecord expected = c.now;
    if (c.holdsBefore) {
      expected.description = after.description;
      expected.extendedLines[0] = after.extendedLines[0];
    }
    EXPECT_EQ(BytesOf(written), BytesOf(expected)) << c.what;
  }
}

// The work handed to an append runs once the entry is in the file and before its flush, and
// the entry is whole and flushed when the append returns.
TEST_F(HistoryTest, WorkWhileTheEntryIsFlushedRunsAfterItsWriteAndBeforeItsFlush) {
  std::vector<std::string> events;
  dos::SetHostFaultHook([&](dos::HostCall call, const std::string &) {
    if (call == dos::HostCall::kSyncFile)
      events.push_back("flush");
    return 0;
  });
  const std::optional<uint64_t> id = AppendHistory(dos_, dataDir_, 1, Entry("import", 3), [&] {
    const HistoryContents now = ReadHistory(dos_, dataDir_, 1);
    events.push_back(now.entries.size() == 1 && now.entries[0].records.size() == 3
                         ? "work, the entry written"
                         : "work, the entry not written");
  });
  ASSERT_EQ(id, 1u);
  EXPECT_EQ(events, (std::vector<std::string>{"work, the entry written", "flush"}));
}

// Entries written by version 2 (whole records, an overwrite's after-image as its runs) are read
// as they were, beside the entries appended after them.
TEST_F(HistoryTest, EntriesOfTheFormerVersionAreStillRead) {
  HistoryEntry old = Entry("describe", 2);
  old.id = 1;
  old.time = now_;
  old.records[0].fate = kFateOverwritten;
  FileInfoRecord after = old.records[0].info;
  after.description.set("Described");
  after.extendedLines[2].set("third");
  old.records[0].after = after;
  dir_.write("1.history", testing::VersionTwoFrame(old));
  ASSERT_EQ(append(Entry("pack")), 2u);

  const HistoryContents contents = ReadHistory(dos_, dataDir_, 1);
  EXPECT_FALSE(contents.torn);
  ASSERT_EQ(contents.entries.size(), 2u);
  const HistoryEntry &read = contents.entries[0];
  EXPECT_EQ(read.kind, "describe");
  ASSERT_EQ(read.records.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(BytesOf(read.records[i].index), BytesOf(old.records[i].index));
    EXPECT_EQ(BytesOf(read.records[i].info), BytesOf(old.records[i].info));
    EXPECT_TRUE(read.records[i].written.empty());
  }
  ASSERT_TRUE(read.records[0].after);
  EXPECT_EQ(BytesOf(*read.records[0].after), BytesOf(after));
  EXPECT_FALSE(read.records[1].after);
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
