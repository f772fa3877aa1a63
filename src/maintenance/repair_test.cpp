// Check and repair over a table of damaged bases: the check reports each damage and writes
// nothing; the repair (and its dry run, which writes nothing) fixes what it is to fix, keeps
// every text or reports it dropped, and a second repair changes nothing.
#include "maintenance/repair.h"

#include "filebase/base_lock.h"
#include "filebase/history.h"
#include "maintenance/pack_test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace cvfb::maintenance {

using namespace filebase;
namespace {

namespace fs = std::filesystem;
using bbsdata::BytesOf;
using testing::BoardFixture;
using testing::DistinctInfo;
using testing::IndexOf;
using K = FindingKind;

// The modification time is compared along with the bytes, so a file written again with the same
// contents still counts as changed.
struct FileState {
  std::string bytes;
  fs::file_time_type modified;
  bool operator==(const FileState &) const = default;
};
using Snapshot = std::map<std::string, FileState>;

// The area record has to agree with the files or the check reports the totals as well. Tests
// therefore damage a base whose totals start out right, and those that add index records mostly
// set new totals themselves.
class RepairTest : public BoardFixture {
protected:
  // Three files in the base and on disk, the totals right.
  void SetUp() override {
    BoardFixture::SetUp();
    WriteBase({"A.ZIP", "B.ZIP", "C.ZIP"});
    WriteAreaFile("A.ZIP", 100);
    WriteAreaFile("B.ZIP", 2048);
    WriteAreaFile("C.ZIP", 5000);
    // A size counts as whole kilobytes rounded down, but as at least 1: 100 bytes give 1, 2048
    // give 2 and 5000 give 4, together 7.
    WriteAreaRecord(3, 1 + 2 + 4);
  }

  // Maps every regular file under the scratch directory, by relative path, to its state. Comparing
  // two snapshots thus shows a file created, removed, changed or merely written again, backups and
  // temporaries included.
  Snapshot Snap() const {
    Snapshot snapshot;
    for (const auto &entry : fs::recursive_directory_iterator(scratch_.path())) {
      if (entry.is_regular_file()) {
        snapshot[fs::relative(entry.path(), scratch_.path()).string()] = {
            scratch_.read(fs::relative(entry.path(), scratch_.path()).string()),
            entry.last_write_time()};
      }
    }
    return snapshot;
  }

  // Selects the area anew for each repair, so that each one starts from the area record on disk.
  // The helper returns a value, and ASSERT_TRUE only compiles in a function returning void, hence
  // EXPECT_TRUE.
  bbsdata::WorkingArea Working() {
    bbsdata::WorkingArea working;
    EXPECT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, testing::kArea, working));
    return working;
  }

  CheckReport Check() { return CheckFileBase(dos_, kDataDir, testing::kArea, StoredAreaRecord()); }

  // The uploader, date and step hook set here replace any in the options passed. The fixed name
  // and date make repairs of the same damage write the same description bytes, which the kill test
  // relies on when it compares whole files.
  RepairReport Repair(RepairOptions options, const PackStepHook &onStep = {}) {
    bbsdata::WorkingArea working = Working();
    options.uploaderName = "John Smith";
    options.dateText = "03/07/1992";
    options.onStep = onStep;
    return RepairFileBase(dos_, kDataDir, working, options);
  }

  // A multiset ignores the order of the findings but keeps their number: two records past the end
  // must give two entries.
  static std::multiset<K> Kinds(const CheckReport &report) {
    std::multiset<K> kinds;
    for (const Finding &finding : report.findings) {
      kinds.insert(finding.kind);
    }
    return kinds;
  }

  // Every description and extended line of the description file, the part of a record at its
  // end included.
  std::set<std::string> Texts() const {
    // Rounds the size up to whole 426-byte records and fills with zeros, so that a cut record can
    // be read like the others. Four records and 120 bytes are 1824 bytes, which become 2130, or
    // five records.
    std::string bytes = dataFile("1.cvn");
    bytes.resize((bytes.size() + 425) / 426 * 426, '\0');
    std::set<std::string> texts;
    // Starts at 426 because record 0 is the header, which holds no file's description. An empty
    // file gives no texts at all.
    for (std::size_t at = 426; at + 426 <= bytes.size(); at += 426) {
      FileInfoRecord record;
      std::memcpy(&record, bytes.data() + at, sizeof record);
      Collect(TextsOf(record), texts);
    }
    return texts;
  }
  static void Collect(const DescriptionTexts &t, std::set<std::string> &texts) {
    texts.insert(t.description);
    texts.insert(t.extendedLines.begin(), t.extendedLines.end());
  }

  // Leaves the area record alone: a case that wants no finding about the totals has to write the
  // new count and kilobytes too.
  void AppendIndex(const std::string &name, int32_t infoRecordNo) {
    scratch_.write("DATA/1.idx", dataFile("1.idx") + BytesOf(IndexOf(name, infoRecordNo)));
  }
  // The argument picks only the texts; the record's number is the place where it lands. Behind the
  // header and records 1 to 3, AppendInfo(4) makes record 4.
  void AppendInfo(int n) {
    scratch_.write("DATA/1.cvn", dataFile("1.cvn") + BytesOf(DistinctInfo(n)));
  }
  // Positions count from 0 and description records from 1, as record 0 is the header, so in the
  // undamaged base position 1 names record 2. The position must be that of a record already in the
  // file; nothing here checks it.
  void SetIndexRecord(std::size_t position, int32_t infoRecordNo) {
    std::string bytes = dataFile("1.idx");
    FileIndexRecord record;
    std::memcpy(&record, bytes.data() + position * 17, 17);
    record.infoRecordNo.set(infoRecordNo);
    bytes.replace(position * 17, 17, BytesOf(record));
    scratch_.write("DATA/1.idx", bytes);
  }
};

// Declared ahead because the two types need each other: a case's damage takes a DamagedBase, and
// DamagedBase has DamageCase as its parameter type.
class DamagedBase;

// One row of the table. The defaults describe the usual case, a repair with no options that leaves
// no finding, so most rows stop after the expected findings.
struct DamageCase {
  const char *name;
  std::function<void(DamagedBase &)> damage;
  // Compared exactly, so the side effects of a damage belong here too: setting B.ZIP's number to 0
  // also leaves description 2 without an index record naming it.
  std::multiset<K> found;
  std::multiset<K> remaining = {}; // what a repair leaves (a missing or unlisted file)
  // A refused case returns before the remaining findings are compared, so what its row gives for
  // them has no effect.
  RepairOutcome outcome = RepairOutcome::kRepaired;
  bool dropMissing = false;
  bool adopt = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DamageCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

// The using declarations make protected fixture members public, since the lambdas in the table are
// not members of the class and could not call them otherwise.
class DamagedBase : public RepairTest, public ::testing::WithParamInterface<DamageCase> {
public:
  using RepairTest::AppendIndex;
  using RepairTest::AppendInfo;
  using RepairTest::dataFile;
  using RepairTest::host;
  using RepairTest::scratch_;
  using RepairTest::SetIndexRecord;
  using RepairTest::WriteAreaFile;
  using RepairTest::WriteAreaRecord;
};

TEST_P(DamagedBase, CheckFindsRepairFixesNothingIsLost) {
  const DamageCase &c = GetParam();
  c.damage(*this);
  // Taken after the damage: this is the state that the check, the dry run and a refused repair
  // must leave exactly as it is.
  const Snapshot damaged = Snap();
  const std::set<std::string> textsBefore = Texts();

  EXPECT_EQ(Kinds(Check()), c.found);
  EXPECT_EQ(Snap(), damaged) << "the check wrote";

  RepairOptions options;
  options.dropMissing = c.dropMissing;
  options.adopt = c.adopt;
  RepairOptions dry = options;
  dry.dryRun = true;
  // The dry run goes first, while the base is still damaged, so that its plan and the real repair
  // start from the same bytes.
  const RepairReport planned = Repair(dry);
  EXPECT_EQ(Snap(), damaged) << "the dry run wrote";

  const RepairReport report = Repair(options);
  EXPECT_EQ(report.outcome, c.outcome) << report.reason;
  // Nothing after this applies to a refusal: there is no new base to look at, and in one of these
  // cases the index file does not even exist.
  if (c.outcome == RepairOutcome::kRefused) {
    EXPECT_EQ(planned.outcome, RepairOutcome::kRefused);
    EXPECT_EQ(Snap(), damaged) << "a refused repair wrote";
    return;
  }
  // Only a repair with something to do changes its name in a dry run; kNothingToDo is expected
  // from both.
  EXPECT_EQ(planned.outcome,
            c.outcome == RepairOutcome::kRepaired ? RepairOutcome::kWouldRepair : c.outcome);
  std::vector<RepairAction> plannedActions, madeActions;
  for (const RepairChange &change : planned.changes) {
    plannedActions.push_back(change.action);
  }
  std::set<std::string> textsAfter = Texts();
  for (const RepairChange &change : report.changes) {
    madeActions.push_back(change.action);
    // A text no longer in the base still counts as kept when the report carries it with the
    // dropped record. Only a text found in neither place fails the test.
    if (change.texts) {
      Collect(*change.texts, textsAfter);
    }
  }
  EXPECT_EQ(plannedActions, madeActions) << "the dry run told another story";
  for (const std::string &text : textsBefore) {
    EXPECT_TRUE(textsAfter.count(text)) << "lost without a word: " << text;
  }

  EXPECT_EQ(Kinds(Check()), c.remaining);
  // Backups are expected only when the base files were written anew. A repair that corrects just
  // the area record's totals has none to compare.
  if (report.rewritten) {
    EXPECT_EQ(dataFile("1.idx.bak"), damaged.at("DATA/1.idx").bytes);
    EXPECT_EQ(dataFile("1.cvn.bak"), damaged.at("DATA/1.cvn").bytes);
  }
  // The second repair runs with the same options. As the snapshot holds modification times, it may
  // not even rewrite a file with equal contents, nor make another backup.
  const Snapshot repaired = Snap();
  const RepairReport again = Repair(options);
  EXPECT_EQ(again.outcome, RepairOutcome::kNothingToDo);
  EXPECT_TRUE(again.changes.empty());
  EXPECT_EQ(Snap(), repaired) << "a second repair changed the board";
}

// Fields left out of a row take their defaults. In DescriptionFileShort, 2 * 426 bytes leave the
// header and record 1; B.ZIP and C.ZIP still name records 2 and 3, hence two findings past the end
// besides the one for the count.
const DamageCase kCases[] = {
    {"Clean", [](DamagedBase &) {}, {}, {}, RepairOutcome::kNothingToDo},
    {"DescriptionFileShort",
     [](DamagedBase &b) { b.scratch_.write("DATA/1.cvn", b.dataFile("1.cvn").substr(0, 2 * 426)); },
     {K::kDescriptionCount, K::kInfoRecordNoPastEnd, K::kInfoRecordNoPastEnd}},
    {"DescriptionFileWithoutHeader",
     [](DamagedBase &b) { b.scratch_.write("DATA/1.cvn", ""); },
     {K::kDescriptionCount, K::kInfoRecordNoPastEnd, K::kInfoRecordNoPastEnd,
      K::kInfoRecordNoPastEnd}},
    {"DescriptionsNoIndexRecordNames",
     [](DamagedBase &b) {
       // The index still names only 1 to 3, so records 4 and 5 each give a finding, and the count
       // of descriptions no longer fits that of index records.
       b.AppendInfo(4);
       b.AppendInfo(5);
     },
     {K::kDescriptionCount, K::kUnnamedDescription, K::kUnnamedDescription}},
    {"FileCountWrong", [](DamagedBase &b) { b.WriteAreaRecord(5, 7); }, {K::kFileCount}},
    {"TotalKilobytesWrong", [](DamagedBase &b) { b.WriteAreaRecord(3, 70); }, {K::kTotalKilobytes}},
    {"InfoRecordNoZero",
     [](DamagedBase &b) { b.SetIndexRecord(1, 0); },
     {K::kInfoRecordNoZero, K::kUnnamedDescription}},
    {"InfoRecordNoNegative",
     [](DamagedBase &b) { b.SetIndexRecord(1, -7); },
     {K::kInfoRecordNoZero, K::kUnnamedDescription}},
    {"InfoRecordNoPastTheEnd",
     [](DamagedBase &b) { b.SetIndexRecord(1, 9); },
     {K::kInfoRecordNoPastEnd, K::kUnnamedDescription}},
    {"InfoRecordNoShared",
     [](DamagedBase &b) { b.SetIndexRecord(2, 1); },
     {K::kInfoRecordNoShared, K::kUnnamedDescription}},
    {"LengthBytesBeyondTheirFields",
     [](DamagedBase &b) {
       // The name fills all twelve characters of its field, so a length byte of 13 brought back to
       // 12 gives the same name. With a shorter name the clamped length would take in the filler
       // bytes behind it.
       b.AppendIndex("ABCDEFGH.ZIP", 4);
       b.AppendInfo(4);
       b.WriteAreaFile("ABCDEFGH.ZIP", 1);
       b.WriteAreaRecord(4, 8);
       std::string index = b.dataFile("1.idx");
       // 3 * 17 is the start of the fourth index record, where the length byte of its name stands.
       index[3 * 17] = 13;
       b.scratch_.write("DATA/1.idx", index);
       std::string info = b.dataFile("1.cvn");
       info[426 + 51] = '\xFF';  // A.ZIP's description
       // 0x40 is 64, more than the 50 characters that fit behind the length byte of a 51-byte
       // line.
       info[852 + 375] = '\x40'; // B.ZIP's fifth extended line
       b.scratch_.write("DATA/1.cvn", info);
     },
     {K::kLengthBeyondField, K::kLengthBeyondField, K::kLengthBeyondField}},
    {"NamesNoDosFileCanHave",
     [](DamagedBase &b) {
       for (const char *name : {"", "A:B", "SUB\\C.ZIP", "TAB\t.ZIP"}) {
         b.AppendIndex(name, 4);
       }
       // All four records were appended naming description 4. They get 4 to 7 here, so that none
       // is shared and the names are the only thing wrong.
       b.SetIndexRecord(3, 4);
       b.SetIndexRecord(4, 5);
       b.SetIndexRecord(5, 6);
       b.SetIndexRecord(6, 7);
       for (int n = 4; n <= 7; ++n) {
         b.AppendInfo(n);
       }
       // No file on disk stands behind these four names, and each counts as 1 kilobyte: 7 + 4 =
       // 11.
       b.WriteAreaRecord(7, 11);
     },
     {K::kBadFileName, K::kBadFileName, K::kBadFileName, K::kBadFileName},
     {K::kBadFileName, K::kBadFileName, K::kBadFileName, K::kBadFileName},
     RepairOutcome::kNothingToDo},
    {"NamesNoDosFileCanHaveDropped",
     [](DamagedBase &b) {
       // The same kind of name with dropMissing set: the record goes, though the check reports it
       // as a bad name and not as a missing file.
       b.AppendIndex("A:B", 4);
       b.AppendInfo(4);
       b.WriteAreaRecord(4, 8);
     },
     {K::kBadFileName},
     {},
     RepairOutcome::kRepaired,
     true},
    {"FileListedTwice",
     [](DamagedBase &b) {
       // Lower case on purpose: the name must match A.ZIP whatever its case. With a description of
       // its own and totals that count it, the second listing is the only finding.
       b.AppendIndex("a.zip", 4);
       b.AppendInfo(4);
       b.WriteAreaRecord(4, 8);
     },
     {K::kListedTwice}},
    {"FileListedTwiceFirstWithoutDescription",
     [](DamagedBase &b) {
       // Position 0 loses its number while the appended record names description 1, the one A.ZIP
       // had. That description stays named, so no unnamed one is found, but four index records now
       // face three descriptions.
       b.SetIndexRecord(0, 0);
       b.AppendIndex("A.ZIP", 1);
       b.WriteAreaRecord(4, 8);
     },
     {K::kDescriptionCount, K::kInfoRecordNoZero, K::kListedTwice}},
    {"FileMissing",
     [](DamagedBase &b) { fs::remove(b.host("FILES/C.ZIP")); },
     {K::kFileMissing, K::kTotalKilobytes},
     {K::kFileMissing}},
    {"FileMissingDropped",
     [](DamagedBase &b) { fs::remove(b.host("FILES/C.ZIP")); },
     {K::kFileMissing, K::kTotalKilobytes},
     {},
     RepairOutcome::kRepaired,
     true},
    {"FileUnlisted",
     [](DamagedBase &b) { b.WriteAreaFile("new.zip", 3000); },
     {K::kFileUnlisted},
     {K::kFileUnlisted},
     RepairOutcome::kNothingToDo},
    {"FileUnlistedAdopted",
     [](DamagedBase &b) { b.WriteAreaFile("new.zip", 3000); },
     {K::kFileUnlisted},
     {},
     RepairOutcome::kRepaired,
     false,
     true},
    {"PackStoppedBeforeItsRenames",
     [](DamagedBase &b) {
       // Both temporaries are present, so neither has been renamed yet and the old pair is still
       // whole. The 7 bytes of the index temporary are not even one 17-byte record.
       b.scratch_.write("DATA/1.ibh", b.dataFile("1.cvn"));
       b.scratch_.write("DATA/1.ibi", "partial");
     },
     {K::kPackLeftovers}},
    {"PackStoppedBetweenItsRenames",
     [](DamagedBase &b) {
       // Only the index temporary is left, as when the description file has been renamed and the
       // index has not. The index in place then names 3, 2, 1: each in range and named once, so
       // read alone it would show nothing wrong.
       b.scratch_.write("DATA/1.ibi", b.dataFile("1.idx"));
       b.SetIndexRecord(0, 3);
       b.SetIndexRecord(2, 1);
     },
     {K::kPackLeftovers}},
    {"IndexTemporaryOfNoPack",
     [](DamagedBase &b) { b.scratch_.write("DATA/1.ibi", "0123456789"); },
     {K::kPackLeftovers}},
    {"PartialRecords",
     [](DamagedBase &b) {
       // 2 bytes of a 17-byte index record and 120 of a 426-byte description. No index record
       // names the cut description, so its texts have to turn up in the report.
       b.scratch_.write("DATA/1.idx", b.dataFile("1.idx") + "AB");
       b.scratch_.write("DATA/1.cvn",
                        b.dataFile("1.cvn") + BytesOf(DistinctInfo(9)).substr(0, 120));
     },
     {K::kPartialRecord, K::kPartialRecord}},
    {"AreaDirectoryMissing",
     [](DamagedBase &b) { fs::remove_all(b.host("FILES")); },
     {K::kAreaDirectoryMissing},
     {},
     RepairOutcome::kRefused},
    {"IndexMissing",
     [](DamagedBase &b) { fs::remove(b.host("DATA/1.idx")); },
     {K::kBaseMissing},
     {},
     RepairOutcome::kRefused},
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Damage, DamagedBase, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// B.ZIP names no record, and the one at its position + 1 is C.ZIP's: B.ZIP gets a new one, and
// the description no record names any more is dropped with its texts.
TEST_F(RepairTest, MadeDescriptionsAreTheOnesAddingFilesMakes) {
  SetIndexRecord(1, 0);
  SetIndexRecord(2, 2);
  const RepairReport report = Repair({});
  ASSERT_EQ(report.outcome, RepairOutcome::kRepaired);
  ASSERT_EQ(StoredIndex().size(), 3u);
  // The rewritten base has each description at its index position + 1: B.ZIP's new one becomes
  // record 2, and C.ZIP's moves from 2 to 3.
  EXPECT_EQ(StoredIndex()[1].infoRecordNo.get(), 2);
  // 2048 is the size of B.ZIP on disk, the only source left for it once the index record names no
  // description.
  EXPECT_EQ(BytesOf(StoredInfo(2)), BytesOf(NewFileInfoRecord("John Smith", "03/07/1992", 2048)));
  EXPECT_EQ(BytesOf(StoredInfo(0)), BytesOf(testing::DistinctHeader())) << "the header travels";
  const auto dropped = std::find_if(report.changes.begin(), report.changes.end(), [](auto &c) {
    return c.action == RepairAction::kDescriptionDropped;
  });
  ASSERT_NE(dropped, report.changes.end());
  EXPECT_EQ(dropped->infoRecordNo, 3);
  EXPECT_EQ(dropped->texts->description, "Description 3");
  // The dropped record is in the history, whole.
  const HistoryContents history = ReadHistory(dos_, kDataDir, testing::kArea);
  // One repair makes one entry, and only the dropped description is in it: the one made for B.ZIP
  // replaced nothing.
  ASSERT_EQ(history.entries.size(), 1u);
  EXPECT_EQ(history.entries[0].kind, "repair");
  ASSERT_EQ(history.entries[0].records.size(), 1u);
  EXPECT_EQ(history.entries[0].records[0].fate, kFateUnnamed);
  EXPECT_EQ(BytesOf(history.entries[0].records[0].info), BytesOf(DistinctInfo(3)));
}

// A damaged infoRecordNo alone (9999, past the end): the description where a packed base puts
// it, named by no other record, is the file's own.
TEST_F(RepairTest, ADamagedInfoRecordNoIsPairedWithTheDescriptionAtItsPositionPlusOne) {
  const std::string info = dataFile("1.cvn");
  SetIndexRecord(1, 9999);
  const RepairReport report = Repair({});
  ASSERT_EQ(report.outcome, RepairOutcome::kRepaired);
  EXPECT_EQ(dataFile("1.cvn"), info) << "every description stays where it was";
  EXPECT_EQ(StoredIndex()[1].infoRecordNo.get(), 2);
  // A single change: the paired description must not also be reported as dropped, although no
  // index record named it before the repair.
  ASSERT_EQ(report.changes.size(), 1u);
  EXPECT_EQ(report.changes[0].action, RepairAction::kDescriptionPaired);
  EXPECT_EQ(report.changes[0].infoRecordNo, 2);
}

// The last description record cut inside its fifth line: the fields whole in what is left are
// the file's, the cut line and the ones after it empty.
TEST_F(RepairTest, ACutLastRecordKeepsTheTextFieldsThatAreWhole) {
  const std::string info = dataFile("1.cvn");
  // The lines start at byte 171 of the record and take 51 bytes each, so the first three end at
  // 324. The cut at 329 leaves five bytes of extendedLines[3], which is why that line and the next
  // are expected empty below.
  const std::size_t cut = 3 * 426 + 171 + 51 * 3 + 5; // inside extendedLines[4]
  scratch_.write("DATA/1.cvn", info.substr(0, cut));
  const RepairReport report = Repair({});
  ASSERT_EQ(report.outcome, RepairOutcome::kRepaired);
  const FileInfoRecord whole = DistinctInfo(3);
  const FileInfoRecord kept = StoredInfo(3);
  // C.ZIP still names record 3, which is what ties the cut record to a file.
  EXPECT_EQ(StoredIndex()[2].infoRecordNo.get(), 3);
  EXPECT_EQ(kept.description.get(), whole.description.get());
  EXPECT_EQ(kept.uploaderName.get(), whole.uploaderName.get());
  EXPECT_EQ(kept.uploadDate.get(), whole.uploadDate.get());
  EXPECT_EQ(kept.fileSize.get(), whole.fileSize.get());
  EXPECT_EQ(kept.reservedText2.get(), whole.reservedText2.get());
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(kept.extendedLines[k].get(), whole.extendedLines[k].get()) << k;
  }
  EXPECT_EQ(kept.extendedLines[3].get(), "");
  EXPECT_EQ(kept.extendedLines[4].get(), "");
  EXPECT_TRUE(std::any_of(report.changes.begin(), report.changes.end(), [](const auto &c) {
    return c.action == RepairAction::kPartialRecordKept;
  }));
}

// Each repair keeps its own backups; none is ever written over.
TEST_F(RepairTest, TwoRepairsInARowKeepBothBackups) {
  SetIndexRecord(1, 0);
  SetIndexRecord(2, 2);
  const std::string firstIndex = dataFile("1.idx"), firstInfo = dataFile("1.cvn");
  const RepairReport first = Repair({});
  ASSERT_EQ(first.outcome, RepairOutcome::kRepaired);
  // The first repair left the numbers 1, 2, 3. Now A.ZIP names nothing and B.ZIP has taken
  // description 1, the one at A.ZIP's position + 1, so pairing cannot help and the base has to be
  // rewritten again.
  SetIndexRecord(0, 0);
  SetIndexRecord(1, 1);
  const std::string secondIndex = dataFile("1.idx"), secondInfo = dataFile("1.cvn");
  const RepairReport second = Repair({});
  ASSERT_EQ(second.outcome, RepairOutcome::kRepaired);
  EXPECT_EQ(first.indexBackup, BackupIndexFileName(kDataDir, testing::kArea));
  EXPECT_EQ(second.indexBackup, BackupIndexFileName(kDataDir, testing::kArea, 2));
  EXPECT_EQ(dataFile("1.idx.bak"), firstIndex);
  EXPECT_EQ(dataFile("1.cvn.bak"), firstInfo);
  EXPECT_EQ(dataFile("1.idx.bak.2"), secondIndex);
  EXPECT_EQ(dataFile("1.cvn.bak.2"), secondInfo);
  EXPECT_EQ(BackupNumbers(dos_, kDataDir, testing::kArea), (std::vector<int>{1, 2}));
}

// Backups older than the history's age limit go at the next repair, the newest three stay.
TEST_F(RepairTest, OldBackupsAreTrimmedButTheNewestThreeStay) {
  for (int n = 1; n <= 4; ++n) {
    scratch_.write("DATA/" + BackupIndexFileName("", testing::kArea, n), "old index");
    scratch_.write("DATA/" + BackupInfoFileName("", testing::kArea, n), "old info");
  }
  const int64_t now = HistoryNow();
  // Moves the history's clock 400 days ahead instead of ageing the files, which makes all four
  // backups too old at once.
  SetHistoryClock([now] { return now + 400LL * 86400; });
  SetIndexRecord(1, 0);
  SetIndexRecord(2, 2);
  const RepairReport report = Repair({});
  // Put back before the first assertion: a failed ASSERT leaves the test at once, and the shifted
  // clock would stay for the tests after it.
  SetHistoryClock({});
  ASSERT_EQ(report.outcome, RepairOutcome::kRepaired);
  EXPECT_EQ(report.indexBackup, BackupIndexFileName(kDataDir, testing::kArea, 5));
  // The new pair counts among the three that stay, so 3 and 4 survive with it despite their age,
  // and 1 and 2 go.
  EXPECT_EQ(BackupNumbers(dos_, kDataDir, testing::kArea), (std::vector<int>{3, 4, 5}));
}

TEST_F(RepairTest, AdoptedFilesAreRegisteredAsAddingFilesRegistersThem) {
  WriteAreaFile("zz.txt", 10);
  WriteAreaFile("New.Zip", 3000);
  RepairOptions options;
  options.adopt = true;
  ASSERT_EQ(Repair(options).outcome, RepairOutcome::kRepaired);
  const auto index = StoredIndex();
  ASSERT_EQ(index.size(), 5u);
  // New.Zip was written second but is registered first: the order is that of the upper-cased
  // names, not of creation.
  EXPECT_EQ(index[3].fileName.get(), "NEW.ZIP");
  EXPECT_EQ(index[4].fileName.get(), "ZZ.TXT");
  EXPECT_EQ(BytesOf(index[3]), BytesOf(NewFileIndexRecord("NEW.ZIP", 4)));
  EXPECT_EQ(BytesOf(StoredInfo(4)), BytesOf(NewFileInfoRecord("John Smith", "03/07/1992", 3000)));
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), 5);
  // 3000 bytes add 2 kilobytes, and the 10 bytes of ZZ.TXT add the minimum of 1.
  EXPECT_EQ(StoredAreaRecord().totalKilobytes.get(), 1 + 2 + 4 + 2 + 1);
  EXPECT_EQ(BytesOf(StoredInfo(1)), BytesOf(DistinctInfo(1))) << "kept records are untouched";
}

// The repair is stopped dead after each of its steps in turn; with the recovery every
// operation runs first, the base is the old one or the repaired one.
// A pack from another cvfbedit process, started between the repair's survey and its rewrite,
// cannot slip in: the repair holds the lock from the one to the other, the pack waits and is
// refused, and every description stays with its file.
TEST_F(RepairTest, APackBetweenTheSurveyAndTheRewriteCannotSlipIn) {
  std::vector<std::pair<std::string, int32_t>> entries;
  for (int n = 1; n <= 9; ++n) {
    entries.emplace_back("F" + std::to_string(n) + ".ZIP", n);
    if (n != 2) {
      WriteAreaFile("F" + std::to_string(n) + ".ZIP", 10); // F2.ZIP is missing: a pack drops it
    }
  }
  entries.emplace_back("F5.ZIP", 10); // listed twice: the repair drops the second record
  WriteBase(entries, 10);
  // Stays -1 if the hook is never called, so a repair that skipped it could not pass for one that
  // kept the pack out.
  int packExit = -1;
  RepairOptions options;
  options.afterPlan = [&] {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it neither goes on with the parent's tests nor runs the
    // fixture's clean-up on the shared directory. Exit code 0 means the pack replaced the base, 3
    // that the base was in use, 1 anything else.
    if (child == 0) {
      // The parent waits for this child inside the hook, while it holds the lock. The child's own
      // wait has to end, or each would wait for the other.
      SetBaseLockWait(std::chrono::milliseconds(50));
      bbsdata::WorkingArea working = Working();
      const PackReport packed = PackFileBase(dos_, kDataDir, working, PackOptions{});
      ::_exit(packed.replaced ? 0 : packed.inUse ? 3 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    packExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  ASSERT_EQ(Repair(options).outcome, RepairOutcome::kRepaired);

  EXPECT_EQ(packExit, 3) << "the pack waited for the lock and was refused";
  const std::vector<FileIndexRecord> index = StoredIndex();
  // Ten records less the second F5.ZIP. F2.ZIP stays although its file is missing, as dropMissing
  // is not set.
  ASSERT_EQ(index.size(), 9u);
  for (const FileIndexRecord &record : index) {
    const std::string name = record.fileName.get();
    // std::stoi stops at the dot, so "5.ZIP" gives 5. The description is then looked up by the
    // number in the name: had a pack dropped F2.ZIP after the plan was made, F3.ZIP and those
    // behind it would have moved up one position.
    const int n = std::stoi(name.substr(1));
    EXPECT_EQ(StoredInfo(static_cast<std::size_t>(record.infoRecordNo.get())).description.get(),
              DistinctInfo(n).description.get())
        << name;
  }
}

TEST_F(RepairTest, KilledAtAnyStepLeavesTheOldOrTheRepairedBase) {
  // Builds the same damage again for every round: a shared description, A.ZIP listed twice and
  // wrong totals, so that both the base files and the area record have to be written.
  const auto damage = [&] {
    WriteBase({{"A.ZIP", 1}, {"B.ZIP", 1}, {"C.ZIP", 3}, {"A.ZIP", 2}}, 4);
    WriteAreaRecord(9, 99);
  };
  damage();
  const auto damaged = Kinds(Check());
  const std::string oldIndex = dataFile("1.idx"), oldInfo = dataFile("1.cvn");
  // An uninterrupted repair gives the bytes that every stopped one is compared with.
  ASSERT_EQ(Repair({}).outcome, RepairOutcome::kRepaired);
  const std::string newIndex = dataFile("1.idx"), newInfo = dataFile("1.cvn");
  const std::string newArea = dataFile("udstat.cvn");
  // If both states were the same, each stop would count as old and as new, and the checks below
  // would prove nothing.
  ASSERT_NE(newIndex, oldIndex);

  constexpr int kStopped = 0, kRanToTheEnd = 3;
  int sawOld = 0, sawNew = 0;
  // The loop needs no known number of steps: it ends with the first child that finishes its repair
  // before reaching step stopAt.
  for (int stopAt = 1;; ++stopAt) {
    damage();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int steps = 0;
      // _exit inside the hook ends the process without unwinding, so no destructor gets to tidy up
      // the temporaries, much as when it is killed.
      Repair({}, [&](PackStep) {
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
      // The round that ends the loop has stopAt one above the number of steps reported, so more
      // than 9 means at least nine places to stop were tried.
      EXPECT_GT(stopAt, 9) << "every step was reached";
      break;
    }
    // Before any recovery, check reads the pair a recovery would leave: nothing but the damage
    // and the pack's leftovers, never a mismatch of an index with the other description file.
    for (const FindingKind kind : Kinds(Check())) {
      EXPECT_TRUE(kind == FindingKind::kPackLeftovers ||
                  std::find(damaged.begin(), damaged.end(), kind) != damaged.end())
          << "stopped at step " << stopAt << ": finding " << static_cast<int>(kind);
    }
    // Has to come before the comparison: a stop between the two renames leaves one new file beside
    // an old one, and only the recovery makes them a pair again.
    RecoverInterruptedPack(dos_, kDataDir, testing::kArea);
    const bool isOld = dataFile("1.idx") == oldIndex && dataFile("1.cvn") == oldInfo;
    const bool isNew = dataFile("1.idx") == newIndex && dataFile("1.cvn") == newInfo;
    EXPECT_TRUE(isOld || isNew) << "stopped at step " << stopAt;
    EXPECT_FALSE(hostExists("DATA/1.ibi"));
    EXPECT_FALSE(hostExists("DATA/1.ibh"));
    sawOld += isOld;
    sawNew += isNew;
    // A repair after the kill ends where an uninterrupted one does.
    Repair({});
    EXPECT_EQ(dataFile("1.idx"), newIndex);
    EXPECT_EQ(dataFile("1.cvn"), newInfo);
    // The area record is compared as well, since a stop may leave the new base in place with the
    // old totals.
    EXPECT_EQ(dataFile("udstat.cvn"), newArea);
  }
  // Both outcomes must occur, or the stops would all have fallen on one side of the replace.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

} // namespace
} // namespace cvfb::maintenance
