// The history and undo commands and the pack's guard, as the built program runs them on a sample
// board: the nightly pack that meets an unmounted directory, and the way back.
#include "run_program.h"

#include "filebase/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>

namespace cvfb::clitest {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Takes the records apart by byte offset and gives a directory that can be emptied and filled
// again, so a test can compare area 4 before a change and after its undo.
class HistoryUndoTest : public SampleBoardTest {
protected:
  // Area 4's records by file name: the index record without its infoRecordNo, and the whole
  // description record it names.
  std::map<std::string, std::string> records() const {
    // The record number is left out and the map is sorted by name, so two states are equal even if
    // an undo puts a record or its description in another place in the files.
    const std::string index = ReadFile(host("BBS/DATA/4.idx"));
    const std::string info = ReadFile(host("BBS/DATA/4.cvn"));
    std::map<std::string, std::string> out;
    // An index record is 17 bytes, the first 13 of them kept in the result. The condition stops
    // before a record that is not complete.
    for (std::size_t at = 0; at + 17 <= index.size(); at += 17) {
      filebase::FileIndexRecord record;
      std::memcpy(&record, index.data() + at, sizeof record);
      const auto no = static_cast<std::size_t>(record.infoRecordNo.get());
      // Description records are 426 bytes and counted from zero, so number 2 starts at byte 852.
      out[record.fileName.get()] = index.substr(at, 13) + info.substr(no * 426, 426);
    }
    return out;
  }

  std::string games() const { return host("ARCHIVE/GAMES"); }
  std::string away() const { return dir_ + "/away"; }

  // Moves the entries and leaves the directory itself, now empty, as an unmounted mount point
  // looks. rename works only within one file system, so both paths lie in the test's own
  // directory.
  void moveAll(const std::string &from, const std::string &to) const {
    fs::create_directories(to);
    for (const auto &entry : fs::directory_iterator(from)) {
      fs::rename(entry.path(), to + "/" + entry.path().filename().string());
    }
  }
};

// The steps build on each other: refused packs, the forced one, then its undo, all on the same
// board.
TEST_F(HistoryUndoTest, AnEmptyMountIsRefusedThenForcedThenUndone) {
  const auto before = records();
  const std::string index = ReadFile(host("BBS/DATA/4.idx"));
  const std::string info = ReadFile(host("BBS/DATA/4.cvn"));
  moveAll(games(), away()); // the mount is not up yet

  const ProgramRun nightly = cvfbedit({"pack", "--all"});
  EXPECT_EQ(nightly.exitCode, 1) << "the other areas were packed";
  EXPECT_NE(nightly.err.find("area 4 (Games Archive): none of the files the base lists is in the "
                             "area directory"),
            std::string::npos)
      << nightly.err;
  EXPECT_NE(nightly.err.find("--force"), std::string::npos);
  EXPECT_NE(nightly.out.find("area 1 (General Utilities): kept 29"), std::string::npos);
  // The refused area must be byte for byte as it was, and with no history file, since nothing
  // happened that could be undone.
  EXPECT_EQ(ReadFile(host("BBS/DATA/4.idx")), index);
  EXPECT_EQ(ReadFile(host("BBS/DATA/4.cvn")), info);
  EXPECT_FALSE(fs::exists(host("BBS/DATA/4.history")));

  const ProgramRun alone = cvfbedit({"--json", "pack", "4"});
  // With area 4 the only one asked for, nothing at all was done, hence 3 and not the 1 of the
  // partly successful run above.
  EXPECT_EQ(alone.exitCode, 3);
  EXPECT_EQ(Json::parse(alone.out)["areas"][0]["refusedBy"], "none-present");

  const ProgramRun forced = cvfbedit({"pack", "4", "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  // The hint names entry 1, so the two refused packs took no number.
  EXPECT_EQ(forced.out, "area 4 (Games Archive): kept 0, dropped 2; fileCount 0, totalKilobytes "
                        "0; undo: cvfbedit undo 4 1\n  dropped CHESS.ZIP\n  dropped MINES.ZIP\n");
  EXPECT_TRUE(records().empty());

  moveAll(away(), games()); // the mount is back
  const std::string emptied = ReadFile(host("BBS/DATA/4.idx"));
  const ProgramRun dry = cvfbedit({"--dry-run", "undo", "4"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_NE(dry.out.find("CHESS.ZIP     would be registered again"), std::string::npos) << dry.out;
  EXPECT_EQ(ReadFile(host("BBS/DATA/4.idx")), emptied);

  // Without an entry number, undo takes the latest entry not yet undone, here the forced pack.
  const ProgramRun undo = cvfbedit({"undo", "4"});
  EXPECT_EQ(undo.exitCode, 0) << undo.err;
  EXPECT_NE(undo.out.find("MINES.ZIP     registered again"), std::string::npos) << undo.out;
  EXPECT_EQ(records(), before) << "every file with its own description";

  const ProgramRun history = cvfbedit({"--json", "history", "4"});
  EXPECT_EQ(history.exitCode, 0) << history.err;
  const Json doc = Json::parse(history.out);
  EXPECT_EQ(doc["command"], "history");
  EXPECT_EQ(doc["formatVersion"], 1);
  // The newest entry comes first: index 0 is the undo, entry 2, and index 1 the pack, entry 1.
  // Each refers to the other by number.
  const Json &entries = doc["areas"][0]["entries"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["kind"], "undo");
  EXPECT_EQ(entries[0]["undoes"], 1);
  EXPECT_EQ(entries[1]["kind"], "pack");
  EXPECT_EQ(entries[1]["action"], "cvfbedit pack 4 --force");
  EXPECT_EQ(entries[1]["undoneBy"], 2);
  EXPECT_EQ(entries[1]["records"][0]["fileName"], "CHESS.ZIP");
  EXPECT_EQ(entries[1]["records"][0]["fate"], "missing");
  EXPECT_EQ(entries[1]["records"][0]["description"], "Chess against the computer, ten levels");

  // An undo is not itself undone by asking again, so nothing is left to do and the command
  // refuses.
  const ProgramRun again = cvfbedit({"undo", "4"});
  EXPECT_EQ(again.exitCode, 3);
  EXPECT_NE(again.err.find("nothing that is not undone"), std::string::npos) << again.err;
}

TEST_F(HistoryUndoTest, MaxDropRefusesAPackThatWouldDropMoreThanItsShare) {
  fs::remove(games() + "/MINES.ZIP");
  const std::string index = ReadFile(host("BBS/DATA/4.idx"));
  // Dropping 1 record of 2 is 50 percent, over the limit of 10.
  const ProgramRun refused = cvfbedit({"pack", "4", "--max-drop", "10"});
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_NE(refused.err.find("a pack would drop 1 of its 2 records, more than --max-drop 10%"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadFile(host("BBS/DATA/4.idx")), index);
  // The same 50 percent passes a limit of 50, since only a larger share is refused. A limit of 101
  // is no percentage, so it is a usage error.
  EXPECT_EQ(cvfbedit({"pack", "4", "--max-drop", "50"}).exitCode, 0);
  EXPECT_EQ(cvfbedit({"pack", "4", "--max-drop", "101"}).exitCode, 64);
}

TEST_F(HistoryUndoTest, HistoryListsNewestFirstAndSinceFilters) {
  // Gives the pack a record to drop, which the history line then counts.
  fs::remove(games() + "/MINES.ZIP");
  ASSERT_EQ(cvfbedit({"pack", "4"}).exitCode, 0);
  const ProgramRun all = cvfbedit({"history"});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_NE(all.out.find("area 4 (Games Archive):\n    1  "), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("pack          1 record   cvfbedit pack 4\n"), std::string::npos)
      << all.out;
  // No entry can be that new, so the output is empty, without a heading for the area.
  const ProgramRun future = cvfbedit({"history", "4", "--since", "2999-01-01"});
  EXPECT_EQ(future.out, "");
  EXPECT_EQ(cvfbedit({"history", "--since", "yesterday"}).exitCode, 64);
  // The entry number is well formed but the area has no such entry, so this is a refusal and not a
  // usage error.
  EXPECT_EQ(cvfbedit({"undo", "4", "9"}).exitCode, 3);
}

// Undo that cannot: the file deleted by offline; the record of a description changed since.
TEST_F(HistoryUndoTest, WhatCannotBeUndoneIsSaidPerRecord) {
  ASSERT_EQ(cvfbedit({"offline", "4", "MINES.ZIP", "--delete"}).exitCode, 0);
  const ProgramRun undo = cvfbedit({"undo", "4"});
  // The undo did run but could not bring the record back, hence 1 and not 3.
  EXPECT_EQ(undo.exitCode, 1);
  EXPECT_NE(undo.err.find("MINES.ZIP: cannot be undone: the file was deleted"), std::string::npos)
      << undo.err;
}

// An edit is kept field by field: the history shows each field it wrote before and after, and
// undo puts back those fields alone, beside what changed in the record's other fields since.
TEST_F(HistoryUndoTest, AnEditIsShownAndUndoneFieldByField) {
  const auto before = records();
  ASSERT_EQ(
      cvfbedit({"edit", "4", "CHESS.ZIP", "--description", "Schach", "--uploader-number", "7"})
          .exitCode,
      0);
  const ProgramRun history = cvfbedit({"--json", "history", "4"});
  ASSERT_EQ(history.exitCode, 0) << history.err;
  // Copied into a value, because the parsed document is a temporary that is gone after this
  // statement.
  const Json record = Json::parse(history.out)["areas"][0]["entries"][0]["records"][0];
  EXPECT_EQ(record["fileName"], "CHESS.ZIP");
  EXPECT_EQ(record["fate"], "overwritten");
  EXPECT_EQ(record["fields"], Json::parse(R"([{"field": "description",
                             "before": "Chess against the computer, ten levels",
                             "after": "Schach"},
                            {"field": "uploaderNumber", "before": 1, "after": 7}])"))
      << record.dump();
  EXPECT_FALSE(record.contains("uploaderName")) << "only the fields written are known";
  // A second edit, entry 2, changes another field of the same record, which the undo of entry 1
  // must leave alone.
  ASSERT_EQ(cvfbedit({"edit", "4", "CHESS.ZIP", "--uploader", "Someone Else"}).exitCode, 0);

  // The number is needed here: without it the newer edit would be the one undone.
  const ProgramRun undo = cvfbedit({"undo", "4", "1"});
  EXPECT_EQ(undo.exitCode, 0) << undo.err;
  EXPECT_NE(undo.out.find("CHESS.ZIP     its fields are back as they were (description, "
                          "uploaderNumber)"),
            std::string::npos)
      << undo.out;
  // The expected state is the original one with only the uploader name taken from the present
  // record, so description and number must be back while the later edit stays.
  auto expected = before;
  const std::string now = records()["CHESS.ZIP"];
  // The map's value is 13 bytes of index record followed by the description record, so a field
  // lies 13 bytes further on than its offset in the struct.
  const std::size_t uploader = 13 + offsetof(filebase::FileInfoRecord, uploaderName);
  expected["CHESS.ZIP"].replace(uploader, 31, now.substr(uploader, 31));
  EXPECT_EQ(records(), expected);
  // The name above was copied from the result itself, so only this line proves that the second
  // edit is really there.
  EXPECT_NE(now.find("Someone Else"), std::string::npos);
}

} // namespace
} // namespace cvfb::clitest
