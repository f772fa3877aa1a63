// `add --test/--test-archives/--quarantine` and `check --archives` as the built program.
#include "run_program.h"

#include "archive/archive_test_support.h"
#include "filebase/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace cvfb::clitest {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using archive::testing::ArchiveFormat;
using archive::testing::WriteArchive;

// Extends the sample board with helpers for incoming files, a stand-alone virus test script and a
// direct reading of an area's index, so that results are judged from the disk and not from the
// program's own report.
class UploadCommandTest : public SampleBoardTest {
protected:
  // Returns a set, so the order of records and repeated names are lost; tests using it check only
  // which names are present.
  std::set<std::string> indexNames(unsigned area) const {
    const std::string bytes = ReadFile(host("BBS/DATA/" + std::to_string(area) + ".idx"));
    std::set<std::string> names;
    // The bound admits whole records only: a shorter tail at the end of the index is passed over
    // without being read.
    for (std::size_t at = 0; at + sizeof(filebase::FileIndexRecord) <= bytes.size();
         at += sizeof(filebase::FileIndexRecord)) {
      filebase::FileIndexRecord record;
      // Copied out because a position in the string's bytes need not be aligned for the record
      // type.
      std::memcpy(&record, bytes.data() + at, sizeof record);
      names.insert(record.fileName.get());
    }
    return names;
  }
  void write(const std::string &path, const std::string &bytes) const {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The script exits 1 with a verdict when the file contains VIRUS; otherwise the untaken `if`
  // leaves status 0, which counts as passed.
  std::string scanner() const {
    const std::string path = dir_ + "/scan.sh";
    // It prints a terminal's escape sequence before its verdict, as a scanner echoing a hostile
    // name would.
    std::ofstream(path) << "#!/bin/sh\nif grep -q VIRUS \"$1\"; then "
                           "printf '\\033[2J%s: Test.Virus FOUND\\n' \"$1\"; exit 1; fi\n";
    // The temporary stream above is closed at the end of its statement, so the script is complete
    // and no longer open for writing when it is run.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
};

// One failing file among three makes the whole run exit 1, yet the two that pass must still be
// registered, including the one with a space in its name.
TEST_F(UploadCommandTest, AddTestsEachFileAndQuarantinesWhatFails) {
  write(dir_ + "/in/GOOD.ZIP", "clean");
  write(dir_ + "/in/A B.ZIP", "clean too");
  write(dir_ + "/in/BAD.ZIP", "VIRUS");
  fs::create_directories(dir_ + "/q");
  const ProgramRun run = cvfbedit({"--json", "add", "2", dir_ + "/in/GOOD.ZIP",
                                   dir_ + "/in/A B.ZIP", dir_ + "/in/BAD.ZIP", "--move", "--test",
                                   scanner() + " {}", "--quarantine", dir_ + "/q"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // The message is matched in two pieces because the script's escape sequence sits between them,
  // and what the program leaves of it is not fixed here beyond the absence of the ESC byte.
  EXPECT_NE(run.err.find(dir_ + "/in/BAD.ZIP: test failed (exit 1: "), std::string::npos)
      << run.err;
  EXPECT_NE(
      run.err.find(dir_ + "/in/BAD.ZIP: Test.Virus FOUND); quarantined as " + dir_ + "/q/BAD.ZIP"),
      std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find('\033'), std::string::npos) << "the test's output reached the terminal";
  const Json doc = Json::parse(run.out);
  std::map<std::string, Json> byName;
  for (const Json &file : doc["files"]) {
    byName[file["fileName"]] = file;
  }
  EXPECT_EQ(byName["BAD.ZIP"]["test"]["verdict"], "failed");
  EXPECT_EQ(byName["BAD.ZIP"]["test"]["exitCode"], 1);
  EXPECT_EQ(byName["BAD.ZIP"]["quarantinedAs"], dir_ + "/q/BAD.ZIP");
  EXPECT_EQ(byName["GOOD.ZIP"]["test"]["verdict"], "passed");
  EXPECT_EQ(indexNames(2), (std::set<std::string>{"A B.ZIP", "GOOD.ZIP"}));
  EXPECT_EQ(ReadFile(dir_ + "/q/BAD.ZIP"), "VIRUS");
  EXPECT_NE(ReadFile(dir_ + "/q/BAD.ZIP.reason.txt").find("Test.Virus FOUND"), std::string::npos);
  // With --move the failed file must have left its source, but for the quarantine directory and
  // not for the area's.
  EXPECT_FALSE(fs::exists(dir_ + "/in/BAD.ZIP"));
  EXPECT_FALSE(fs::exists(host("BBS/FILES/EMPTY/BAD.ZIP")));
}

// Part of a record no cvfbedit stated (the board's, its writer gone) is never cut off by an add:
// the add says which file and that repair drops it, and after the repair the add goes through.
TEST_F(UploadCommandTest, AnAddOnABaseEndingInPartOfARecordNamesTheFileAndRepair) {
  write(dir_ + "/in/GOOD.ZIP", "clean");
  const std::string info = host("BBS/DATA/2.cvn");
  const std::string whole = ReadFile(info);
  // Appending keeps the existing bytes as a prefix, so the later comparison with `whole` shows
  // that repair removed exactly these 100 bytes.
  std::ofstream(info, std::ios::binary | std::ios::app) << std::string(100, 'B');
  const ProgramRun refused = cvfbedit({"add", "2", dir_ + "/in/GOOD.ZIP"});
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE((refused.out + refused.err)
                .find("its records could not be written: " + info +
                      " ends in part of a record that no program completed; if no board node is "
                      "writing to it, run `cvfbedit repair 2`"),
            std::string::npos)
      << refused.out << refused.err;
  // The refusal must leave nothing behind: no byte changed in this file, no index record and no
  // copy in the area directory.
  EXPECT_EQ(ReadFile(info), whole + std::string(100, 'B'));
  EXPECT_TRUE(indexNames(2).empty());
  EXPECT_FALSE(fs::exists(host("BBS/FILES/EMPTY/GOOD.ZIP")));

  const ProgramRun repair = cvfbedit({"repair", "2"});
  EXPECT_EQ(repair.exitCode, 0) << repair.err;
  EXPECT_EQ(ReadFile(info), whole);
  const ProgramRun added = cvfbedit({"add", "2", dir_ + "/in/GOOD.ZIP"});
  EXPECT_EQ(added.exitCode, 0) << added.err;
  EXPECT_EQ(indexNames(2), std::set<std::string>{"GOOD.ZIP"});
}

// Covers a command that does not exist, one without the {} placeholder, an unclosed quote, a
// missing quarantine directory, a quarantine without a test and a zero timeout. Each must be
// refused before the board or the input is touched.
TEST_F(UploadCommandTest, TestOptionsThatCannotBeUsedAreUsageErrors) {
  write(dir_ + "/in/GOOD.ZIP", "clean");
  const Snapshot before = TakeSnapshot(dir_);
  const std::vector<std::vector<std::string>> cases = {
      {"add", "2", dir_ + "/in", "--test", "no-such-scanner {}"},
      {"add", "2", dir_ + "/in", "--test", "cat"},
      {"add", "2", dir_ + "/in", "--test", "cat '{}"},
      {"add", "2", dir_ + "/in", "--test", "cat {}", "--quarantine", dir_ + "/none"},
      {"add", "2", dir_ + "/in", "--quarantine", dir_},
      {"add", "2", dir_ + "/in", "--test", "cat {}", "--test-timeout", "0"},
  };
  for (const auto &args : cases) {
    const ProgramRun run = cvfbedit(args);
    // args[4] is the value of the first option and labels the failure, so a new case needs at
    // least five arguments.
    EXPECT_EQ(run.exitCode, 64) << args[4] << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_EQ(TakeSnapshot(dir_), before);
}

TEST_F(UploadCommandTest, CheckArchivesFindsTheDamagedOnesAndWritesNothing) {
  // Each case brings its own expected outcome, so the set of names to be reported is worked out
  // from the list and grows with it.
  const auto cases = archive::testing::HostileCases();
  std::set<std::string> damaged;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "H" + std::to_string(i) + ".ZIP";
    write(dir_ + "/in/" + name, cases[i].make());
    const auto whole = cases[i].whole;
    // Just these three outcomes count as damage; a case with another outcome must not appear among
    // the findings.
    if (whole == archive::ArchiveOutcome::kDamaged ||
        whole == archive::ArchiveOutcome::kTooManyMembers ||
        whole == archive::ArchiveOutcome::kNotAnArchive) {
      damaged.insert(name);
    }
  }
  write(dir_ + "/in/GOOD.7Z",
        WriteArchive(ArchiveFormat::kSevenZip, {{"A.EXE", archive::testing::NoiseBytes(30000)},
                                                {"FILE_ID.DIZ", "Good\r\n"}}));
  write(dir_ + "/in/GOOD.ZIP", WriteArchive(ArchiveFormat::kZip, {{"A.EXE", "aaaa"}}));
  write(dir_ + "/in/README.TXT", "text, no archive");
  // Added without any test option, so that the damaged archives get into the area for check to
  // find.
  ASSERT_EQ(cvfbedit({"add", "2", dir_ + "/in"}).exitCode, 0);
  const Snapshot before = TakeSnapshot(dir_);

  const ProgramRun run = cvfbedit({"--json", "check", "2", "--archives"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const Json doc = Json::parse(run.out);
  std::set<std::string> found;
  for (const Json &finding : doc["areas"][0]["findings"]) {
    EXPECT_EQ(finding["kind"], "archive-damaged");
    found.insert(finding["fileName"]);
  }
  EXPECT_EQ(found, damaged);
  // The 3 are GOOD.7Z, GOOD.ZIP and README.TXT: the text file is counted as read although it
  // yields no finding.
  EXPECT_EQ(doc["areas"][0]["archivesRead"], cases.size() + 3);
  // Snapshots hold modification times, so rewriting a file with the same bytes would fail here
  // too.
  EXPECT_EQ(TakeSnapshot(dir_), before) << "check --archives wrote to the board";

  const ProgramRun text = cvfbedit({"check", "2", "--archives"});
  // H8.ZIP is the case at index 8 of HostileCases, so reordering that list changes which archive
  // this text describes.
  const std::size_t h8 = text.out.find("archive-damaged  H8.ZIP (record ");
  ASSERT_NE(h8, std::string::npos) << text.out;
  const std::string line = text.out.substr(h8, text.out.find('\n', h8) - h8);
  const std::string says =
      "): expected an archive that reads whole, found damaged archive (member GAME.EXE)";
  // Only the end of the line is compared, as the record number before it is not fixed. The
  // std::min makes a line shorter than the expected text start at 0 instead of wrapping below
  // zero.
  EXPECT_EQ(line.substr(line.size() - std::min(line.size(), says.size())), says) << line;
  // Without --archives the same area is clean: the damage is only inside the archives.
  EXPECT_EQ(cvfbedit({"check", "2"}).exitCode, 0);
}

} // namespace
} // namespace cvfb::clitest
