// The record commands as a sysop runs them: the built program on the sample board, its output
// as text and JSON, its exit codes, and the board's files byte for byte afterwards.
#include "run_program.h"

#include "bbsdata/area_record.h"
#include "filebase/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace cvfb::clitest {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using filebase::FileIndexRecord;
using filebase::FileInfoRecord;

// The fixture runs the program through cvfbedit() on the sample board and then reads the board's
// files itself, so a test compares what a command said with the bytes it left. Each accessor opens
// its file anew, so a value taken before a command stays the old state to compare with. An area N
// has its names in N.idx and its description records in N.cvn, and udstat.cvn holds one record per
// area with its totals. The tests expect names(a)[n - 1] and info(a, n) to be the same file: names
// count from 0, record numbers from 1.
class RecordCommandTest : public SampleBoardTest {
protected:
  std::string data(const std::string &name) const { return ReadFile(host("BBS/DATA/" + name)); }
  // The names in index order. An empty index gives an empty list, and a tail shorter than one
  // record is left out by the loop's bound rather than read past the end.
  std::vector<std::string> names(unsigned area) const {
    const std::string bytes = data(std::to_string(area) + ".idx");
    std::vector<std::string> out;
    for (std::size_t at = 0; at + sizeof(FileIndexRecord) <= bytes.size();
         at += sizeof(FileIndexRecord)) {
      FileIndexRecord record;
      std::memcpy(&record, bytes.data() + at, sizeof record);
      out.push_back(record.fileName.get());
    }
    return out;
  }
  // n is the record number as the program prints it, from 1, and is used as a plain offset:
  // README, record 3 of area 1, starts at 3 * sizeof(FileInfoRecord). The place of record 0
  // belongs to no file. There is no bounds check, so n must not exceed the number of names in the
  // area.
  FileInfoRecord info(unsigned area, std::size_t n) const {
    const std::string bytes = data(std::to_string(area) + ".cvn");
    FileInfoRecord record{};
    std::memcpy(&record, bytes.data() + n * sizeof record, sizeof record);
    return record;
  }
  // Areas count from 1 but the file starts with area 1's record, hence area - 1; area 0 would wrap
  // to a huge offset.
  bbsdata::AreaRecord areaRecord(unsigned area) const {
    const std::string bytes = data("udstat.cvn");
    bbsdata::AreaRecord record{};
    std::memcpy(&record, bytes.data() + (area - 1) * sizeof record, sizeof record);
    return record;
  }
  // Replaces what the file held. Binary mode matters, as the lists written here contain CR LF and
  // code page 437 bytes that must arrive unchanged.
  void write(const std::string &path, const std::string &bytes) const {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Every file of the board but the areas' histories, which a change adds to.
  Snapshot boardWithoutHistory() const {
    // Needed where two states are compared across an undo: the undo adds an entry of its own to
    // the history, so a full snapshot would differ even when all else is restored.
    Snapshot snapshot = TakeSnapshot(dir_);
    std::erase_if(snapshot, [](const auto &entry) {
      return entry.first.find(".history") != std::string::npos;
    });
    return snapshot;
  }
};

// The bytes of `after` that differ from `before`, as [from, to) ranges.
std::vector<std::pair<std::size_t, std::size_t>> Differences(const std::string &before,
                                                             const std::string &after) {
  // "abcd" against "aXYd" gives one range, [1, 3). Equal strings give no range, and where one
  // string is longer its whole tail counts as differing.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t i = 0; i < std::max(before.size(), after.size()); ++i) {
    const bool differs = i >= before.size() || i >= after.size() || before[i] != after[i];
    if (!differs)
      continue;
    // The end of a range is exclusive, so it equals i exactly when the byte before i differed too;
    // that range then grows instead of a new one starting.
    if (!ranges.empty() && ranges.back().second == i)
      ++ranges.back().second;
    else
      ranges.emplace_back(i, i + 1);
  }
  return ranges;
}

TEST_F(RecordCommandTest, EditChangesOnlyTheBytesOfTheFieldsGiven) {
  // Copies from before the edit: the index and the area file must come out identical, the
  // description file may differ in the three fields given.
  const std::string index = data("1.idx"), infos = data("1.cvn"), areas = data("udstat.cvn");
  // The arguments differ on purpose from what is stored: the name is in lower case, the date is
  // short and the text is UTF-8.
  const ProgramRun run = cvfbedit({"edit", "1", "readme", "--uploader", "Jane Doe", "--line", "2",
                                   "Caf\xC3\xA9 notes", "--date", "2/3/99"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "README       changed: uploaderName, uploadDate, extendedLines\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(data("1.idx"), index);
  EXPECT_EQ(data("udstat.cvn"), areas);
  // README is record 3: only its uploader, its date and its second extended line changed.
  const FileInfoRecord after = info(1, 3);
  EXPECT_EQ(after.uploaderName.get(), "Jane Doe");
  EXPECT_EQ(after.uploadDate.get(), "02/03/1999");
  // The two UTF-8 bytes C3 A9 are stored as the single code page 437 byte 82.
  EXPECT_EQ(after.extendedLines[1].get(), "Caf\x82 notes");
  const std::size_t record = 3 * sizeof(FileInfoRecord);
  for (const auto &[from, to] : Differences(infos, data("1.cvn"))) {
    // A change in front of the record makes this subtraction wrap around, which does no harm
    // because inFields tests from >= record first. The offsets are those within the record:
    // uploader 102 to 133, date 135 to 146, extended lines from 171 at 51 bytes each, so the
    // second line is 222 to 273. A range that runs across the gap between uploader and date fits
    // none of them and fails.
    const std::size_t at = from - record;
    const bool inFields = from >= record && to <= record + sizeof(FileInfoRecord) &&
                          ((at >= 102 && to - record <= 133) || (at >= 135 && to - record <= 146) ||
                           (at >= 171 + 51 && to - record <= 171 + 2 * 51));
    EXPECT_TRUE(inFields) << "bytes " << from << " to " << to << " changed";
  }

  // A second edit on top of the first: its list of changed fields must name the new one alone,
  // while the record it prints still carries the first edit's line, turned back from code page 437
  // to UTF-8.
  const ProgramRun json = cvfbedit({"--json", "edit", "1", "README", "--uploader-number", "12"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const Json doc = Json::parse(json.out);
  EXPECT_EQ(doc["command"], "edit");
  EXPECT_EQ(doc["formatVersion"], 1);
  EXPECT_EQ(doc["files"][0]["fileName"], "README");
  EXPECT_EQ(doc["files"][0]["recordNumber"], 3);
  EXPECT_EQ(doc["files"][0]["changedFields"], Json::array({"uploaderNumber"}));
  EXPECT_EQ(doc["files"][0]["record"]["uploaderNumber"], 12);
  EXPECT_EQ(doc["files"][0]["record"]["extendedLines"][1], "Caf\xC3\xA9 notes");
}

TEST_F(RecordCommandTest, EditRefusesWhatCannotBeStoredAndWritesNothing) {
  const Snapshot before = TakeSnapshot(dir_);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char *says;
  };
  // One character more than a description holds; the same text is refused below without --truncate
  // and cut to 50 with it.
  const std::string tooLong(51, 'x');
  // Code 64 stands for arguments that are wrong in themselves, code 3 for a request the base
  // cannot meet: no such file or area, or a pattern without --all-matches. An empty `says` accepts
  // whatever is on stderr, since an empty string is found in every string. The last case succeeds,
  // but as a dry run it too must leave the snapshot below unchanged.
  for (const Case &c : {
           // The snowman has no place in code page 437, and the message must name the character by
           // its code point.
           Case{{"edit", "1", "README", "--description", "snow \xE2\x98\x83"}, 64, "U+2603"},
           Case{{"edit", "1", "README", "--description", tooLong}, 64, "51 characters"},
           Case{{"edit", "1", "README", "--description", "tab\there"}, 64, "code 9"},
           Case{{"edit", "1", "README", "--date", "02/30/1999"}, 64, "is no date"},
           Case{{"edit", "1", "README"}, 64, "nothing to change"},
           Case{{"edit", "1", "README", "--line", "6", "x"}, 64, "1 to 5"},
           Case{{"edit", "1", "*.ZIP", "--uploader-number", "3"}, 3, "--all-matches"},
           Case{{"edit", "1", "NONE.ZIP", "--uploader-number", "3"}, 3, "no file of the base"},
           Case{{"edit", "9", "README", "--uploader-number", "3"}, 3, ""},
           Case{{"--dry-run", "edit", "1", "*.ZIP", "--all-matches", "--date", "today"}, 0, ""},
       }) {
    const ProgramRun run = cvfbedit(c.args);
    EXPECT_EQ(run.exitCode, c.code) << c.args[3] << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  EXPECT_EQ(TakeSnapshot(dir_), before);
  // --truncate cuts on purpose.
  ASSERT_EQ(cvfbedit({"edit", "1", "README", "--description", tooLong, "--truncate"}).exitCode, 0);
  EXPECT_EQ(info(1, 3).description.get(), std::string(50, 'x'));
}

TEST_F(RecordCommandTest, RemoveKeepsTheFileWhichCheckThenReportsAndAddRegistersAgain) {
  const std::string files = host("BBS/FILES/UTIL/");
  ASSERT_EQ(cvfbedit({"--dry-run", "rm", "1", "README"}).out,
            "README       would be removed, the file kept\n");
  // Two names match and one does not: the two are removed all the same, and the exit code 1 tells
  // of the third.
  const ProgramRun run = cvfbedit({"--json", "rm", "1", "README", "a.txt", "NONE.ZIP"});
  EXPECT_EQ(run.exitCode, 1) << "a name matched nothing";
  EXPECT_NE(run.err.find("NONE.ZIP: no file of the base matches"), std::string::npos);
  const Json doc = Json::parse(run.out);
  EXPECT_EQ(doc["command"], "rm");
  ASSERT_EQ(doc["files"].size(), 2u);
  // The files come in the order of the base, not of the arguments: A.TXT is record 2 and README
  // record 3, though README was named first.
  EXPECT_EQ(doc["files"][0]["fileName"], "A.TXT");
  EXPECT_EQ(doc["files"][0]["recordNumber"], 2);
  EXPECT_EQ(doc["fileCount"], 27);
  EXPECT_TRUE(fs::exists(files + "README"));
  // The count in the JSON, the index and the area's record must agree: 29 files less 2 are 27.
  EXPECT_EQ(names(1).size(), 27u);
  EXPECT_EQ(areaRecord(1).fileCount.get(), 27);
  const ProgramRun check = cvfbedit({"check", "1"});
  EXPECT_NE(check.out.find("file-unlisted  README"), std::string::npos) << check.out;
  // `add AREA` without a PATH registers the unlisted files again.
  ASSERT_EQ(cvfbedit({"add", "1"}).exitCode, 0);
  EXPECT_EQ(names(1).size(), 29u);
  const std::vector<std::string> all = names(1);
  // A.TXT and README are appended, so they are the last two of 29 names. Which of them comes first
  // is left open.
  const std::vector<std::string> again(all.end() - 2, all.end());
  EXPECT_NE(std::find(again.begin(), again.end(), "README"), again.end())
      << "registered again behind the others";

  ASSERT_EQ(cvfbedit({"rm", "1", "X.DOC", "--delete-file"}).exitCode, 0);
  EXPECT_FALSE(fs::exists(files + "X.DOC"));
  // Code 3, not the 1 of the run above, because here no name matched at all.
  EXPECT_EQ(cvfbedit({"rm", "1", "NONE.ZIP"}).exitCode, 3);
}

TEST_F(RecordCommandTest, MoveTakesEveryFieldAndBothTotalsAndRefusesATakenName) {
  // QEDIT.ZIP is record 4 of area 1; its bytes are kept now because the move takes the record out
  // of that area.
  const FileInfoRecord qedit = info(1, 4);
  // This file lies in area 2's directory without being listed in its base, so the refusal has to
  // come from a look at the directory, not at the index alone.
  write(host("BBS/FILES/EMPTY/CALC.COM"), "someone else's");
  // The target is given by the area's name, which the JSON must resolve to number 2. One file
  // moves and one is refused, hence exit code 1.
  const ProgramRun run =
      cvfbedit({"--json", "mv", "1", "QEDIT.ZIP", "CALC.COM", "--to", "New Uploads (empty)"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const Json doc = Json::parse(run.out);
  EXPECT_EQ(doc["command"], "mv");
  EXPECT_EQ(doc["toArea"], 2);
  EXPECT_EQ(doc["files"][0]["moved"], true);
  EXPECT_EQ(doc["files"][1]["moved"], false);
  EXPECT_NE(run.err.find("CALC.COM: the other area holds a file of that name"), std::string::npos);
  EXPECT_EQ(names(2), std::vector<std::string>{"QEDIT.ZIP"});
  // Area 2 was empty, so the moved file becomes its record 1.
  const FileInfoRecord moved = info(2, 1);
  EXPECT_EQ(std::memcmp(&moved, &qedit, sizeof qedit), 0) << "every byte of the record";
  EXPECT_TRUE(fs::exists(host("BBS/FILES/EMPTY/QEDIT.ZIP")));
  EXPECT_FALSE(fs::exists(host("BBS/FILES/UTIL/QEDIT.ZIP")));
  // The file that was in the way still has its own content.
  EXPECT_EQ(ReadFile(host("BBS/FILES/EMPTY/CALC.COM")), "someone else's");
  // CALC.COM stayed, so area 1 loses one of its 29 files, and the check at the end finds its
  // listing and its directory in agreement.
  EXPECT_EQ(areaRecord(1).fileCount.get(), 28);
  EXPECT_EQ(areaRecord(2).fileCount.get(), 1);
  EXPECT_EQ(areaRecord(2).totalKilobytes.get(), 1);
  EXPECT_EQ(cvfbedit({"mv", "1", "CALC.COM", "--to", "1"}).exitCode, 3);
  const ProgramRun check = cvfbedit({"check", "1"});
  EXPECT_EQ(check.exitCode, 0) << check.out;
}

TEST_F(RecordCommandTest, ImportCountsOneDescriptionInTheSingular) {
  // The import below runs without --update and is expected to replace the description "None.".
  ASSERT_EQ(cvfbedit({"edit", "3", "TCSRC.ZIP", "--description", "None."}).exitCode, 0);
  write(dir_ + "/FILES.BBS", "TCSRC.ZIP   C sources\r\n");
  const ProgramRun run = cvfbedit({"import", "3", dir_ + "/FILES.BBS"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The singular applies to the count that is 1; the counts of 0 keep their plural.
  EXPECT_EQ(run.out, "line     1  TCSRC.ZIP    set\n"
                     "1 description set, 0 files added, 0 kept, 0 not found, 0 unparsable\n");
}

TEST_F(RecordCommandTest, ImportSetsTheListedDescriptionsAndReportsEveryLine) {
  // Every description of area 3 back to "None.", then a list in CP437 with CR LF.
  for (const std::string name : {"TCSRC.ZIP", "ASMLIB.ZIP", "PASTUT.ZIP"})
    ASSERT_EQ(cvfbedit({"edit", "3", name, "--description", "None.", "--clear-extended"}).exitCode,
              0);
  write(dir_ + "/FILES.BBS", "; list of the CD\r\n"
                             "TCSRC.ZIP   C sources\r\n"
                             "            | and a second line\r\n"
                             "ASMLIB.ZIP  Caf\x82 routines\r\n"
                             "NOTHERE.ZIP Not on this board\r\n"
                             "Area: the CD\r\n");
  const ProgramRun run = cvfbedit({"import", "3", dir_ + "/FILES.BBS"});
  EXPECT_EQ(run.exitCode, 1) << "an unparsable line";
  EXPECT_EQ(run.out, "line     2  TCSRC.ZIP    set\n"
                     "line     4  ASMLIB.ZIP   set\n"
                     "line     5  NOTHERE.ZIP  not in the base\n"
                     "line     6               unparsable: not a file name: Area:\n"
                     "2 descriptions set, 0 files added, 0 kept, 1 not found, 1 unparsable\n");
  EXPECT_NE(run.err.find("FILES.BBS:6: unparsable"), std::string::npos) << run.err;
  EXPECT_EQ(info(3, 1).description.get(), "C sources");
  EXPECT_EQ(info(3, 1).extendedLines[0].get(), "and a second line");
  EXPECT_EQ(info(3, 2).description.get(), "Caf\x82 routines");
  // PASTUT.ZIP is not in the list and must stay as the edit above left it.
  EXPECT_EQ(info(3, 3).description.get(), "None.");

  // Three things at once: a name in lower case, a name in quotes because it contains a blank, and
  // quotes inside a description, which are text and must be kept.
  write(dir_ + "/DESCRIPT.ION", "pastut.zip Pascal, by \"DESCRIPT.ION\"\n\"Long Name.zip\" long\n");
  const ProgramRun ion = cvfbedit({"--json", "import", "3", dir_ + "/DESCRIPT.ION", "--update"});
  // Code 0 although the second name is not in the base: a name not found does not count as a
  // failure, unlike the unparsable line above.
  ASSERT_EQ(ion.exitCode, 0) << ion.err;
  const Json doc = Json::parse(ion.out);
  EXPECT_EQ(doc["format"], "descript.ion");
  EXPECT_EQ(doc["lines"][0]["outcome"], "set");
  EXPECT_EQ(doc["lines"][1]["fileName"], "Long Name.zip");
  EXPECT_EQ(doc["lines"][1]["outcome"], "notInBase");
  EXPECT_EQ(info(3, 3).description.get(), "Pascal, by \"DESCRIPT.ION\"");
}

TEST_F(RecordCommandTest, ExportThenImportGivesTheSameDescriptions) {
  const ProgramRun list = cvfbedit({"export", "1", "--format", "files"});
  ASSERT_EQ(list.exitCode, 0);
  write(dir_ + "/list.txt", list.out);
  // Taken before the descriptions are cleared. exported[n - 1] is record n, as in names().
  std::vector<FileInfoRecord> exported;
  for (std::size_t n = 1; n <= names(1).size(); ++n)
    exported.push_back(info(1, n));
  // The descriptions go, every one back to "None."; the import brings them back.
  ASSERT_EQ(
      cvfbedit({"edit", "1", "*.*", "--all-matches", "--description", "None.", "--clear-extended"})
          .exitCode,
      0);
  const ProgramRun run = cvfbedit({"import", "1", dir_ + "/list.txt"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Just the texts are compared, not whole records: they are what a files list is expected to
  // bring back.
  for (std::size_t n = 1; n <= exported.size(); ++n) {
    const FileInfoRecord now = info(1, n);
    EXPECT_EQ(now.description.get(), exported[n - 1].description.get()) << names(1)[n - 1];
    for (std::size_t k = 0; k < filebase::kExtendedLineCount; ++k)
      EXPECT_EQ(now.extendedLines[k].get(), exported[n - 1].extendedLines[k].get())
          << names(1)[n - 1] << " line " << k + 1;
  }
}

TEST_F(RecordCommandTest, SortRewritesTheBaseInOrderAndNumbersItsRecords) {
  // The dry run reports the order the sort would give, with MINES.ZIP first, while the index still
  // has CHESS.ZIP first.
  const ProgramRun dry = cvfbedit({"--dry-run", "--json", "sort", "4", "--by", "size"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(Json::parse(dry.out)["files"][0]["fileName"], "MINES.ZIP");
  EXPECT_EQ(names(4), (std::vector<std::string>{"CHESS.ZIP", "MINES.ZIP"}));
  // Record 2 before the sort and record 1 after it, with the same bytes: a description must travel
  // with its name. Comparing names alone would miss records paired with the wrong file.
  const FileInfoRecord mines = info(4, 2);
  const ProgramRun run = cvfbedit({"sort", "4", "--by", "size"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "    1  MINES.ZIP\n    2  CHESS.ZIP\n"
                     "area 4 (Games Archive): sorted by size; 2 records, 2 in a new place\n");
  EXPECT_EQ(names(4), (std::vector<std::string>{"MINES.ZIP", "CHESS.ZIP"}));
  const FileInfoRecord first = info(4, 1);
  EXPECT_EQ(std::memcmp(&first, &mines, sizeof mines), 0);
  // Reversed, the dates run from the latest to the earliest.
  const ProgramRun byDate = cvfbedit({"--json", "sort", "1", "--by", "date", "--reverse"});
  ASSERT_EQ(byDate.exitCode, 0) << byDate.err;
  const Json doc = Json::parse(byDate.out);
  EXPECT_EQ(doc["command"], "sort");
  EXPECT_EQ(doc["files"][0]["fileName"], "MOUSE.ZIP") << "12/24/1993, the latest";
  EXPECT_EQ(doc["files"][1]["fileName"], "KEYSTACK.COM") << "12/12/1993";
  EXPECT_EQ(doc["fileCount"], 29);
}

// A sort keeps each record's name and place in the history, a few dozen bytes a record, and an
// undo puts the order back through the same replace, every record with every byte; the undo of
// that undo sorts again.
TEST_F(RecordCommandTest, UndoOfASortPutsTheOrderBack) {
  const std::vector<std::string> before = names(1);
  // Keyed by name and not by number, so that a record can be found again wherever a sort has put
  // it.
  std::map<std::string, std::string> infos; // name: description record
  for (std::size_t n = 1; n <= before.size(); ++n) {
    const FileInfoRecord record = info(1, n);
    infos[before[n - 1]] = std::string(reinterpret_cast<const char *>(&record), sizeof record);
  }
  // Tells whether each name still has the description record it had at the start, whatever the
  // order; the order is checked separately through names(). A name that was not there before gets
  // an empty entry from the map, which equals no record, and a lost one shows in the final
  // comparison of sizes.
  const auto sameRecords = [&] {
    const std::vector<std::string> now = names(1);
    for (std::size_t n = 1; n <= now.size(); ++n) {
      const FileInfoRecord record = info(1, n);
      if (infos[now[n - 1]] != std::string(reinterpret_cast<const char *>(&record), sizeof record))
        return false;
    }
    return now.size() == before.size();
  };
  ASSERT_EQ(cvfbedit({"sort", "1", "--by", "name", "--reverse"}).exitCode, 0);
  const std::vector<std::string> sorted = names(1);
  // Without this a sort that changed nothing would let the checks of the undo pass.
  ASSERT_NE(sorted, before);
  // For 29 records the limit is 100 + 29 * 60 = 1840 bytes. One description record takes at least
  // 171 + 5 * 51 = 426 bytes, so a history that kept whole records would be far above it.
  EXPECT_LT(fs::file_size(host("BBS/DATA/1.history")), 100 + before.size() * 60);

  const std::string sortedIndex = data("1.idx");
  ASSERT_EQ(cvfbedit({"--dry-run", "undo", "1"}).exitCode, 0);
  EXPECT_EQ(data("1.idx"), sortedIndex);
  const ProgramRun undo = cvfbedit({"undo", "1"});
  ASSERT_EQ(undo.exitCode, 0) << undo.err;
  EXPECT_NE(undo.out.find("DISKTOOL.ZIP  back at its place (record 1)\n"), std::string::npos)
      << undo.out;
  EXPECT_EQ(names(1), before);
  EXPECT_TRUE(sameRecords());
  // A plain undo does not pick the undo's own entry; to reverse that one it must be named by
  // number, as below.
  EXPECT_EQ(cvfbedit({"undo", "1"}).exitCode, 3) << "the sort is undone and in its order";

  // The sort is entry 1 and its undo entry 2; the dry run in between added none.
  const ProgramRun again = cvfbedit({"undo", "1", "2"}); // the undo's own entry
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(names(1), sorted);
  EXPECT_TRUE(sameRecords());
}

// An mv is undone in one step from either area: the file and its whole record back in the first
// area, out of the second, both totals; the other area's side is undone with it, and the undo of
// the undo moves the file again.
TEST_F(RecordCommandTest, UndoOfAMoveTakesTheWholeMoveBack) {
  const std::vector<std::string> before = names(1);
  const FileInfoRecord qedit = info(1, 4);
  // The totals are read before the move, so that the undo is measured against the real start and
  // not against fixed numbers.
  const int16_t firstCount = areaRecord(1).fileCount.get();
  const int32_t firstKilobytes = areaRecord(1).totalKilobytes.get();
  ASSERT_EQ(cvfbedit({"mv", "1", "QEDIT.ZIP", "--to", "2"}).exitCode, 0);
  // Serves twice: the dry run must leave this state alone, and the undo of the undo must lead back
  // to it.
  const Snapshot moved = boardWithoutHistory();

  const ProgramRun dry = cvfbedit({"--dry-run", "undo", "1"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_NE(dry.out.find("QEDIT.ZIP     would be moved back and registered again (from "),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(boardWithoutHistory(), moved) << "a dry run writes nothing";

  const ProgramRun undo = cvfbedit({"undo", "1"});
  ASSERT_EQ(undo.exitCode, 0) << undo.err;
  EXPECT_NE(undo.out.find("QEDIT.ZIP     moved back and registered again (from "),
            std::string::npos)
      << undo.out;
  // Sorted copies, because the undo restores the set of names but not their order: QEDIT.ZIP was
  // record 4 and comes back as the last one.
  std::vector<std::string> now = names(1), was = before;
  std::sort(now.begin(), now.end());
  std::sort(was.begin(), was.end());
  EXPECT_EQ(now, was);
  // The number of the last record equals the number of names, so this is the record of the file
  // registered again.
  const FileInfoRecord back = info(1, names(1).size());
  EXPECT_EQ(names(1).back(), "QEDIT.ZIP");
  EXPECT_EQ(std::memcmp(&back, &qedit, sizeof qedit), 0) << "every byte of the record";
  EXPECT_TRUE(names(2).empty());
  EXPECT_TRUE(fs::exists(host("BBS/FILES/UTIL/QEDIT.ZIP")));
  EXPECT_FALSE(fs::exists(host("BBS/FILES/EMPTY/QEDIT.ZIP")));
  EXPECT_EQ(areaRecord(1).fileCount.get(), firstCount);
  EXPECT_EQ(areaRecord(1).totalKilobytes.get(), firstKilobytes);
  EXPECT_EQ(areaRecord(2).fileCount.get(), 0);
  // The move also has an entry in area 2's history; were it still open, a second undo could try to
  // move the file once more.
  const ProgramRun second = cvfbedit({"undo", "2"});
  EXPECT_EQ(second.exitCode, 3) << "its side of the move is undone";
  EXPECT_NE(second.err.find("nothing that is not undone"), std::string::npos) << second.err;

  // The undo's entry in area 1, undone in turn: the move again.
  const ProgramRun again = cvfbedit({"--json", "undo", "1", "2"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  const Json doc = Json::parse(again.out);
  EXPECT_EQ(doc["undone"], 1);
  EXPECT_EQ(doc["records"][0]["outcome"], "removed-moved");
  EXPECT_EQ(names(2), std::vector<std::string>{"QEDIT.ZIP"});
  // The same bytes as after the move (the files rewritten since, so their times differ), but
  // for the lock file, whose slots state the last appends made, the undo's.
  const Snapshot movedAgain = boardWithoutHistory();
  // Equal sizes, together with each old path being found again below, mean the same set of files.
  // The index matches byte for byte although QEDIT.ZIP now left from the end and not from place 4:
  // the other 28 names kept their order throughout.
  EXPECT_EQ(movedAgain.size(), moved.size());
  for (const auto &[path, state] : moved)
    EXPECT_TRUE(movedAgain.count(path) &&
                (movedAgain.at(path).bytes == state.bytes || path.ends_with("/cvfbedit.lck")))
        << path;
  EXPECT_EQ(cvfbedit({"check", "1"}).exitCode, 0);
  EXPECT_EQ(cvfbedit({"check", "2"}).exitCode, 0);
}

TEST_F(RecordCommandTest, SinceKeepsTheNewFilesOfListFindAndExport) {
  // Gives the board one file that is new on whatever day the test runs; the sample's own dates
  // stay far behind it.
  ASSERT_EQ(cvfbedit({"edit", "1", "README", "--date", "today"}).exitCode, 0);
  // A number counts days back, so 0 leaves the files of today, here README alone.
  const ProgramRun list = cvfbedit({"list", "1", "--since", "0"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out.substr(0, 7), "README ");
  EXPECT_NE(list.out.find("\n1 file,"), std::string::npos) << list.out;
  // A date works as well as a number. The pattern covers the whole board, so the three files are
  // all that any area has from that day on.
  const ProgramRun find = cvfbedit({"--json", "find", "*.*", "--since", "12/01/1993"});
  ASSERT_EQ(find.exitCode, 0) << find.err;
  const Json found = Json::parse(find.out);
  // KEYSTACK.COM and MOUSE.ZIP of December 1993, and README of today.
  ASSERT_EQ(found["files"].size(), 3u) << found.dump();
  // Seven days back still leaves README, and the old DISKTOOL.ZIP must be gone from the list.
  const ProgramRun exported = cvfbedit({"export", "--all", "--format", "files", "--since", "7"});
  ASSERT_EQ(exported.exitCode, 0);
  EXPECT_EQ(exported.out.substr(0, 7), "README ");
  EXPECT_EQ(exported.out.find("DISKTOOL"), std::string::npos);
  EXPECT_EQ(cvfbedit({"list", "1", "--since", "yesterday"}).exitCode, 64);
}

TEST_F(RecordCommandTest, DryRunsWriteNothing) {
  // Written before the snapshot is taken, because the list lies inside the directory that the
  // snapshot covers.
  write(dir_ + "/FILES.BBS", "README New text\r\n");
  const Snapshot before = TakeSnapshot(dir_);
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--dry-run", "edit", "1", "README", "--description", "x"},
           {"--dry-run", "rm", "1", "README", "--delete-file"},
           {"--dry-run", "mv", "1", "README", "--to", "2"},
           {"--dry-run", "import", "1", dir_ + "/FILES.BBS", "--update", "--add-missing"},
           {"--dry-run", "--json", "sort", "1", "--by", "uploader"},
       }) {
    const ProgramRun run = cvfbedit(args);
    EXPECT_EQ(run.exitCode, 0) << args[1] << ": " << run.err;
    EXPECT_FALSE(run.out.empty()) << args[1];
    // Compared after each run and not once at the end, so a failure points to the command that
    // wrote.
    EXPECT_EQ(TakeSnapshot(dir_), before) << args[1] << " wrote to the board";
  }
}

TEST_F(RecordCommandTest, EveryChangeIsInTheAreasHistoryFirst) {
  ASSERT_EQ(cvfbedit({"rm", "1", "README"}).exitCode, 0);
  ASSERT_EQ(cvfbedit({"edit", "1", "X.DOC", "--description", "changed"}).exitCode, 0);
  const std::string history = data("1.history");
  // The entry carries the command line as it was given, options and values included.
  EXPECT_NE(history.find("cvfbedit rm 1 README"), std::string::npos);
  EXPECT_NE(history.find("cvfbedit edit 1 X.DOC --description changed"), std::string::npos);
  // The rm took README's record out of the base and its command line does not contain this text,
  // so it must come from the copy of the record kept in the history, which an undo needs.
  EXPECT_NE(history.find("Read this first"), std::string::npos) << "README's record as it was";
}

} // namespace
} // namespace cvfb::clitest
