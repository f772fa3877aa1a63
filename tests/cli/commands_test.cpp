// The batch commands as a sysop runs them: the built program against a sample board, its
// stdout, stderr, exit code and the board's files.
#include "run_program.h"

#include "bbsdata/area_record.h"
#include "filebase/records.h"
#include "tools/sample_board.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace cvfb::clitest {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The helpers read the board's binary files straight from disk, so what a command stored is
// checked apart from what it printed. Nothing is cached: a call made before a run gives the old
// state and one made after it the new.
class CommandTest : public SampleBoardTest {
protected:
  // Treats the .idx file as a plain array of fixed-size records. The count comes from an integer
  // division, so bytes at the end that do not fill a record are left out.
  std::vector<filebase::FileIndexRecord> index(unsigned area) const {
    const std::string bytes = ReadFile(host("BBS/DATA/" + std::to_string(area) + ".idx"));
    std::vector<filebase::FileIndexRecord> records(bytes.size() /
                                                   sizeof(filebase::FileIndexRecord));
    // An empty vector may return a null data(), which memcpy must not be given even for a length
    // of zero.
    if (!records.empty()) {
      std::memcpy(records.data(), bytes.data(), records.size() * sizeof(filebase::FileIndexRecord));
    }
    return records;
  }
  // Keeps the order of the records in the file, so a test that compares the whole list checks the
  // order too, and back() is the record registered last.
  std::vector<std::string> indexNames(unsigned area) const {
    std::vector<std::string> names;
    for (const auto &record : index(area)) {
      names.push_back(record.fileName.get());
    }
    return names;
  }
  // Areas are numbered from 1 while the records start at offset 0, so area 4 is read from three
  // record sizes into the file. The caller must name an area the file holds.
  bbsdata::AreaRecord areaRecord(unsigned area) const {
    const std::string bytes = ReadFile(host("BBS/DATA/udstat.cvn"));
    bbsdata::AreaRecord record{};
    std::memcpy(&record, bytes.data() + (area - 1) * sizeof record, sizeof record);
    return record;
  }
};

// The whole table is compared as text, so column widths count as well. The last line must agree
// with the rows: 29 + 0 + 3 + 2 is 34 files, and 411 + 0 + 92 + 91 is 594 KB. Area 4 stores its
// path in lower case, yet the host path shown is the upper-case directory.
TEST_F(CommandTest, AreasListsEveryAreaWithItsTotals) {
  const ProgramRun run = cvfbedit({"areas"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string c = dir_ + "/c";
  EXPECT_EQ(
      run.out,
      "  #  Name                            Files         KB  Base Directory\n"
      "  1  General Utilities                  29        411  yes  C:\\BBS\\FILES\\UTIL\\ -> " +
          c +
          "/BBS/FILES/UTIL\n"
          "  2  New Uploads (empty)                 0          0  yes  "
          "C:\\BBS\\FILES\\EMPTY\\ -> " +
          c + "/BBS/FILES/EMPTY\n" +
          "  3  Programming Languages, Tools a      3         92  yes  "
          "C:\\BBS\\FILES\\PROGRAM\\ -> " +
          c + "/BBS/FILES/PROGRAM\n" +
          "  4  Games Archive                       2         91  yes  "
          "c:\\archive\\games\\ -> " +
          c + "/ARCHIVE/GAMES\n" + "4 areas, 34 files, 594 KB\n");
}

TEST_F(CommandTest, AreasAsJsonHoldsTheRecordFieldsUnderTheirNames) {
  const ProgramRun run = cvfbedit({"areas", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json doc = Json::parse(run.out);
  EXPECT_EQ(doc["command"], "areas");
  // Asserted, not just expected, because the next check indexes the fourth element.
  ASSERT_EQ(doc["areas"].size(), 4u);
  // The element at index 3 is area 4. The raw string is JSON source, so each doubled backslash
  // there stands for one in the value. Objects of ordered_json compare as sequences, so the order
  // of the keys is tested along with their values.
  EXPECT_EQ(doc["areas"][3], Json::parse(R"({"area": 4, "areaName": "Games Archive",
      "filePath": "c:\\archive\\games\\", "hostPath": ")" +
                                         dir_ + R"(/c/ARCHIVE/GAMES",
      "fileCount": 2, "totalKilobytes": 91, "baseExists": true})"));
}

TEST_F(CommandTest, ListShowsEachFileAndTheLongFormItsExtendedLines) {
  // The area is chosen by name here and by number in the JSON run below; both mean area 1.
  const ProgramRun brief = cvfbedit({"list", "General Utilities"});
  ASSERT_EQ(brief.exitCode, 0) << brief.err;
  std::vector<std::string> lines;
  std::stringstream ss(brief.out);
  for (std::string line; std::getline(ss, line);) {
    lines.push_back(line);
  }
  // 29 file lines and the line of totals, with no heading above them. The assertion also keeps
  // lines[0] and lines.back() within a filled vector.
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines[0], "DISKTOOL.ZIP      48213  01/01/1993  John Smith            Disk maintenance "
                      "tools: surface scan, unerase");
  EXPECT_EQ(lines.back().substr(0, 9), "29 files,");

  // --json stands before the command and --long after the area, so this run also shows that a
  // general option may come first.
  const ProgramRun json = cvfbedit({"--json", "list", "1", "--long"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const Json doc = Json::parse(json.out);
  ASSERT_EQ(doc["files"].size(), 29u);
  // Record numbers count from 1, though the JSON array counts from 0.
  EXPECT_EQ(doc["files"][0]["recordNumber"], 1);
  EXPECT_EQ(doc["files"][0]["fileName"], "DISKTOOL.ZIP");
  EXPECT_EQ(doc["files"][0]["fileSize"], 48213);
  EXPECT_EQ(doc["files"][0]["extendedLines"].size(), 5u);
}

// A new file to add and a file gone from area 1's directory are set up first, so that the dry runs
// have changes to hold back.
TEST_F(CommandTest, ReadingAndDryRunsLeaveEveryFileUntouched) {
  fs::create_directories(dir_ + "/src");
  std::ofstream(dir_ + "/src/NEW.ZIP") << "new";
  fs::remove(host("BBS/FILES/UTIL/CALC.COM"));
  // Taken after the set-up, so that only what the commands themselves write can make a difference.
  const Snapshot before = TakeSnapshot(dir_);
  // The export is pointed at a path inside the snapshot's tree: a dry run that created list.html
  // would be caught just like one that changed a base.
  const std::vector<std::vector<std::string>> commands = {
      {"areas"},
      {"list", "1", "--long"},
      {"--json", "list", "3"},
      {"pack", "--all", "--dry-run"},
      {"--dry-run", "add", "1", dir_ + "/src"},
      {"--dry-run", "add", "2"},
      {"offline", "1", "*.ZIP", "--delete", "--dry-run"},
      {"offline", "3", "asmlib.zip", "--to", "C:\\BBS\\OFFLINE", "--dry-run", "--json"},
      {"--dry-run", "export", "--all", "--format", "html", "--output", dir_ + "/c/BBS/list.html"},
      {"check", "3"},
      {"repair", "3", "--dry-run"},
  };
  for (const auto &args : commands) {
    const ProgramRun run = cvfbedit(args);
    EXPECT_EQ(run.exitCode, 0) << args[0] << " " << args[1] << ": " << run.err;
    EXPECT_FALSE(run.out.empty()) << args[0];
    // Compared after each command and not once at the end, so that a failure names the command
    // that wrote.
    EXPECT_EQ(TakeSnapshot(dir_), before) << args[0] << " " << args[1] << " wrote to the board";
  }
}

TEST_F(CommandTest, UsageErrorsGiveSixtyFourAndOneLineNeverTheScreen) {
  const Snapshot before = TakeSnapshot(dir_);
  // Each entry breaks the command line in one way: an unknown command or option, a missing
  // argument, no target or two of them, both --to and --delete or neither, a bad value. The last
  // has an option but no command, which must end in an error line and not in the full-screen
  // program.
  const std::vector<std::vector<std::string>> cases = {
      {"bogus"},
      {"--bogus", "areas"},
      {"list"},
      {"list", "1", "--bogus"},
      {"pack"},
      {"pack", "1", "--all"},
      {"offline", "1", "X.ZIP"},
      {"offline", "1", "X.ZIP", "--to", "/tmp", "--delete"},
      {"offline", "1"},
      {"--progress", "sometimes", "areas"},
      {"--json"},
  };
  for (const auto &args : cases) {
    const ProgramRun run = cvfbedit(args);
    EXPECT_EQ(run.exitCode, 64) << args[0];
    EXPECT_EQ(run.out, "") << args[0];
    // Counting newlines pins the message to a single line, so no usage text may follow it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // rfind with position 0 can match only at the very start, which makes it a test for the
    // prefix.
    EXPECT_EQ(run.err.rfind("cvfbedit: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
  }
  EXPECT_NE(cvfbedit({"bogus"}).err.find("'bogus' is not a cvfbedit command"), std::string::npos);
  EXPECT_EQ(TakeSnapshot(dir_), before);
}

// Help and version are asked for, so they go to stdout with exit code 0, unlike the usage errors,
// which leave stdout empty.
TEST_F(CommandTest, HelpVersionAndTheHelpOfOneCommand) {
  const ProgramRun help = cvfbedit({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char *word : {"areas", "list", "add", "pack", "offline", "Exit codes:", "64"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const ProgramRun one = cvfbedit({"help", "offline"});
  EXPECT_EQ(one.exitCode, 0);
  EXPECT_NE(one.out.find("Usage: cvfbedit offline"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("--no-pack"), std::string::npos);
  const ProgramRun version = cvfbedit({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("cvfbedit ", 0), 0u);
}

// RunCvfbedit is handed its environment by the test, so each case decides which of CV and the
// drive variables are given.
TEST_F(CommandTest, StartUpFailuresKeepTheirCodesAndSayWhy) {
  struct Case {
    std::map<std::string, std::string> env;
    int code;
    std::vector<std::string> says; // the DOS path, the host path tried, the variable to set
  };
  const std::string drive = env_["CV_DRIVE_C"];
  // Without CV there is no home to look in, which is code 6. A home that is named but has no
  // bbsstats.cvn to be found is code 7: once the directory is missing on a mapped drive, and once
  // the drive D: has no host directory, where the message must name CV_DRIVE_D.
  for (const Case &c : {Case{{{"CV_DRIVE_C", drive}}, 6, {"CV is not set", "--home"}},
                        Case{{{"CV", "C:\\NOWHERE"}, {"CV_DRIVE_C", drive}},
                             7,
                             {"C:\\NOWHERE\\bbsstats.cvn", drive + "/NOWHERE/bbsstats.cvn",
                              "set CV", "CV_DRIVE_C"}},
                        Case{{{"CV", "D:\\BBS"}, {"CV_DRIVE_C", drive}},
                             7,
                             {"D:\\BBS\\bbsstats.cvn", "CV_DRIVE_D"}}}) {
    const ProgramRun run = RunCvfbedit({"areas"}, c.env);
    EXPECT_EQ(run.exitCode, c.code);
    for (const std::string &word : c.says) {
      EXPECT_NE(run.err.find(word), std::string::npos) << word << " in " << run.err;
    }
  }
  // A host-path home whose bbsstats.cvn names C:\BBS\DATA\, with no drive C: mapped: the
  // message names the DOS path of udstat.cvn and the variable that maps its drive, once.
  const ProgramRun unmapped = RunCvfbedit({"check"}, {{"CV", dir_ + "/c/BBS"}});
  EXPECT_EQ(unmapped.exitCode, 1);
  EXPECT_NE(unmapped.err.find("C:\\BBS\\DATA\\udstat.cvn (drive C: is on no host directory: set "
                              "CV_DRIVE_C)"),
            std::string::npos)
      << unmapped.err;
  // The first and the last occurrence are at the same place only if the text occurs once; the
  // check above has already shown that it is there.
  EXPECT_EQ(unmapped.err.find("CV_DRIVE_C"), unmapped.err.rfind("CV_DRIVE_C")) << "told once";
  // --home stands in for CV for one run.
  const ProgramRun home = RunCvfbedit({"--home", "C:\\BBS", "areas"}, {{"CV_DRIVE_C", drive}});
  EXPECT_EQ(home.exitCode, 0) << home.err;
  // The same option after the command, this time with a host path in place of a DOS path.
  const ProgramRun hostHome =
      RunCvfbedit({"areas", "--home", dir_ + "/c/BBS"}, {{"CV_DRIVE_C", drive}});
  EXPECT_EQ(hostHome.exitCode, 0) << hostHome.err;
}

TEST_F(CommandTest, ProgressLineOnlyWhenAskedOffATerminalAndClearedAtTheEnd) {
  const ProgramRun always = cvfbedit({"--progress=always", "pack", "--all"});
  EXPECT_EQ(always.exitCode, 0) << always.err;
  // The line starts with a carriage return and counts finished areas, so it opens at 0 of the
  // board's 4.
  EXPECT_EQ(always.err.rfind("\rpack: area 1 0/4", 0), 0u) << always.err;
  // The sequence is four bytes long: a carriage return, then ESC [ K, which erases to the end of
  // the line. Ending on it leaves no remains of the progress text on the terminal.
  EXPECT_EQ(always.err.substr(always.err.size() - 4), "\r\033[K") << "cleared at the end";
  EXPECT_EQ(always.err.find('\n'), std::string::npos) << "one line, redrawn in place";
  // Three ways to silence: the default when stderr is not a terminal, an explicit never, and -q,
  // which wins over --progress=always.
  for (const std::vector<std::string> &args : {std::vector<std::string>{"pack", "--all"},
                                               {"--progress", "never", "pack", "--all"},
                                               {"-q", "--progress=always", "pack", "--all"}}) {
    const ProgramRun run = cvfbedit(args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "") << "stderr is no terminal here";
  }
}

TEST_F(CommandTest, UnknownAreaIsRefusedNamingIt) {
  // One number past the board's four areas, one below the first, and a name no area has. The
  // command line itself is well formed, so the code is 3 and not the 64 of a usage error.
  for (const char *area : {"9", "0", "Nonexistent Area"}) {
    const ProgramRun run = cvfbedit({"list", area});
    EXPECT_EQ(run.exitCode, 3) << area;
    EXPECT_NE(run.err.find(area), std::string::npos) << run.err;
  }
}

TEST_F(CommandTest, PackDropsTheRecordsOfMissingFilesAndRecountsTotals) {
  // Only the file goes; its record stays in the base until the pack compares the two.
  fs::remove(host("ARCHIVE/GAMES/MINES.ZIP"));
  const ProgramRun run = cvfbedit({"pack", "games archive"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The kilobytes are read back from udstat.cvn after the run, so the printed total is held
  // against the stored one. The undo hint gives the area and then the history entry, here the
  // first. The area's name was typed in lower case and still matched.
  EXPECT_EQ(run.out, "area 4 (Games Archive): kept 1, dropped 1; fileCount 1, totalKilobytes " +
                         std::to_string(areaRecord(4).totalKilobytes.get()) +
                         "; undo: cvfbedit undo 4 1\n  dropped MINES.ZIP\n");
  EXPECT_EQ(indexNames(4), std::vector<std::string>{"CHESS.ZIP"});
  EXPECT_EQ(areaRecord(4).fileCount.get(), 1);
}

TEST_F(CommandTest, AddCopiesAndRegistersMovesAndRegistersInPlace) {
  // One source is a DOS path and the other a host path. The lower-case notes.txt must be
  // registered as NOTES.TXT.
  const ProgramRun run = cvfbedit({"add", "2", "C:\\UPLOADS\\NEWTOOL.ZIP",
                                   dir_ + "/c/UPLOADS/notes.txt", "--uploader", "Sysop Ö"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(indexNames(2), (std::vector<std::string>{"NEWTOOL.ZIP", "NOTES.TXT"}));
  EXPECT_TRUE(fs::exists(host("BBS/FILES/EMPTY/NEWTOOL.ZIP")));
  EXPECT_TRUE(fs::exists(host("UPLOADS/NEWTOOL.ZIP"))) << "no --move keeps the original";
  const std::string info = ReadFile(host("BBS/DATA/2.cvn"));
  filebase::FileInfoRecord second{};
  // The second file's description is record 2 of 2.cvn counted from zero, so it starts two record
  // sizes into the file.
  std::memcpy(&second, info.data() + 2 * sizeof second, sizeof second);
  // The Ö given as UTF-8 takes two bytes; code page 437 has it as the single byte 0x99.
  EXPECT_EQ(second.uploaderName.get(), "Sysop \x99") << "the name is stored in code page 437";
  // No description was given, and this is the text stored in its place.
  EXPECT_EQ(second.description.get(), "None.");
  EXPECT_EQ(areaRecord(2).fileCount.get(), 2);

  // A directory as source offers every file in it. NEWTOOL.ZIP and NOTES.TXT are in the area by
  // now, so the run counts as partly failed, yet BIGFILE.ZIP is still moved and its original
  // removed.
  const ProgramRun moved = cvfbedit({"add", "2", "--move", dir_ + "/c/UPLOADS"});
  EXPECT_EQ(moved.exitCode, 1) << "the two files already there are not overwritten";
  EXPECT_TRUE(fs::exists(host("BBS/FILES/EMPTY/BIGFILE.ZIP")));
  EXPECT_FALSE(fs::exists(host("UPLOADS/BIGFILE.ZIP")));
  EXPECT_TRUE(fs::exists(host("UPLOADS/NOTES.TXT"))) << "a file not added is never erased";

  // Written straight into the area's directory, so the file exists there without a record.
  std::ofstream(host("BBS/FILES/EMPTY/DROPPED.ZIP")) << "dropped in by hand";
  // With no source named, add looks in the area's own directory. Just one file is reported, so
  // those that already have a record are passed over.
  const ProgramRun inPlace = cvfbedit({"--json", "add", "2"});
  EXPECT_EQ(inPlace.exitCode, 0) << inPlace.err;
  const Json doc = Json::parse(inPlace.out);
  ASSERT_EQ(doc["files"].size(), 1u);
  EXPECT_EQ(doc["files"][0]["fileName"], "DROPPED.ZIP");
  EXPECT_EQ(doc["files"][0]["outcome"], "registered in place");
  EXPECT_EQ(indexNames(2).back(), "DROPPED.ZIP");
}

// With the area's lock held by another cvfbedit process, offline touches no file: exit 3. When
// the pack after the deletes cannot run, the message says what was done and that the base is
// not yet packed: exit 1.
TEST_F(CommandTest, OfflineWithTheLockHeldElsewhereTouchesNothing) {
  const int fd = ::open(host("BBS/DATA/cvfbedit.lck").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  // The braces zero every member. That matters for l_pid, which must be 0 for an open file
  // description lock or the call fails.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // A one-byte lock at offset 4 stands for area 4, the area that the command below is asked to
  // change.
  lock.l_start = 4;
  lock.l_len = 1;
  // F_OFD_SETLK does not wait, so a lock that could not be taken ends the test here.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  // Must run before the descriptor is closed, because closing it releases the lock.
  const ProgramRun refused = cvfbedit({"offline", "4", "chess.zip", "--delete"});
  ::close(fd);

  EXPECT_EQ(refused.exitCode, 3) << refused.err;
  EXPECT_NE(refused.err.find("in use by another cvfbedit process: nothing was deleted or moved"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(fs::exists(host("ARCHIVE/GAMES/CHESS.ZIP")));
}

TEST_F(CommandTest, OfflineWhosePackCannotRunSaysTheBaseIsNotYetPacked) {
  // A board node holds the index open for writing: the pack waits, then refuses.
  const int node = ::open(host("BBS/DATA/4.idx").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(node, 0);
  // The node's descriptor has to stay open until this run is over, or the pack would find the
  // index free.
  const ProgramRun run = cvfbedit({"offline", "4", "chess.zip", "--delete"});
  ::close(node);
  // Code 1 and not 3, because the file is deleted before the pack is refused: the work was half
  // done.
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("4.idx is held open for writing by another program"), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(host("ARCHIVE/GAMES/CHESS.ZIP")));
  // CHESS.ZIP is gone but still listed, so the message has to say that the records wait for a
  // later pack.
  EXPECT_NE(run.err.find("1 file deleted; the base is not yet packed: their records stay until "
                         "the next pack"),
            std::string::npos)
      << run.err;
}

// The patterns are in lower case and the files in upper case, so matching must ignore case.
TEST_F(CommandTest, OfflineMovesOrDeletesByWildcardThenPacks) {
  const ProgramRun moved =
      cvfbedit({"offline", "3", "*.zip", "--to", "C:\\BBS\\OFFLINE", "--no-pack"});
  EXPECT_EQ(moved.exitCode, 0) << moved.err;
  EXPECT_TRUE(fs::exists(host("BBS/OFFLINE/ASMLIB.ZIP")));
  EXPECT_FALSE(fs::exists(host("BBS/FILES/PROGRAM/ASMLIB.ZIP")));
  EXPECT_EQ(indexNames(3).size(), 3u) << "--no-pack leaves the records";

  // The name that matches nothing does not stop the other: CHESS.ZIP is deleted and the area
  // packed, and only the exit code and the message tell of the miss.
  const ProgramRun deleted = cvfbedit({"offline", "4", "chess.zip", "NOSUCH.*", "--delete"});
  EXPECT_EQ(deleted.exitCode, 1) << "a NAME that matches nothing";
  EXPECT_NE(deleted.err.find("NOSUCH.*: no file"), std::string::npos) << deleted.err;
  EXPECT_FALSE(fs::exists(host("ARCHIVE/GAMES/CHESS.ZIP")));
  EXPECT_EQ(indexNames(4), std::vector<std::string>{"MINES.ZIP"});
  EXPECT_EQ(areaRecord(4).fileCount.get(), 1);

  // The destination is area 1's own directory, so the move is refused as a whole.
  const ProgramRun intoItself = cvfbedit({"offline", "1", "*.*", "--to", "C:\\BBS\\FILES\\UTIL"});
  EXPECT_EQ(intoItself.exitCode, 3);
}

// What a new sysop tripped over, one case each.
TEST_F(CommandTest, HelpAloneIsTheProgramsHelpAndNoHelpTextIsGarbled) {
  const ProgramRun help = cvfbedit({"help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, cvfbedit({"--help"}).out) << "cvfbedit help is the program's help";
  for (const char *command : {"offline", "pack", "check", "dupes", "export", "repair"}) {
    const ProgramRun one = cvfbedit({"help", command});
    EXPECT_EQ(one.out.find("Excludes"), std::string::npos) << command << ":\n" << one.out;
  }
  const ProgramRun usage = cvfbedit({"list"});
  EXPECT_NE(usage.err.find("(see 'cvfbedit list --help')"), std::string::npos)
      << "the hint points at the command's own help: " << usage.err;
  // The help texts leave that word out, yet pack still refuses an area given together with --all.
  EXPECT_EQ(cvfbedit({"pack", "1", "--all"}).exitCode, 64);
}

TEST_F(CommandTest, AddTellsWhatItTookFromWhereAndRefusesWhatItWouldCut) {
  fs::create_directories(dir_ + "/src");
  std::ofstream(dir_ + "/src/lower.txt") << "one upload";
  std::ofstream(dir_ + "/src/LongFileName.text") << "a name DOS cannot have";
  const auto before = indexNames(2);

  // 31 characters, one more than the field takes. The refusal must come before anything is
  // registered, which the unchanged index shows.
  const ProgramRun tooLong =
      cvfbedit({"add", "2", dir_ + "/src/lower.txt", "--uploader", std::string(31, 'x')});
  EXPECT_EQ(tooLong.exitCode, 64) << "a name longer than the field is refused, not cut";
  EXPECT_NE(tooLong.err.find("at most 30"), std::string::npos) << tooLong.err;
  EXPECT_EQ(indexNames(2), before);

  // Exactly 30 characters, the longest name allowed, goes through with the same file.
  const ProgramRun one =
      cvfbedit({"add", "2", dir_ + "/src/lower.txt", "--uploader", std::string(30, 'x')});
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_NE(one.out.find("\n1 file added, "), std::string::npos) << one.out;

  // lower.txt is in the area by now, and LongFileName.text breaks the 8.3 form with twelve letters
  // before the dot and four after it.
  const ProgramRun dir = cvfbedit({"--json", "add", "2", dir_ + "/src"});
  EXPECT_EQ(dir.exitCode, 1) << "the file that cannot be added is a failure";
  EXPECT_NE(dir.err.find("LongFileName.text: not a DOS file name"), std::string::npos) << dir.err;
  const Json doc = Json::parse(dir.out);
  bool reported = false;
  // The refused file must appear in the report under its source path. An entry for LOWER.TXT, if
  // there is one, must keep the lower-case spelling of the host file.
  for (const Json &file : doc["files"]) {
    reported = reported || file["sourcePath"] == dir_ + "/src/LongFileName.text";
    if (file["fileName"] == "LOWER.TXT") {
      EXPECT_EQ(file["sourcePath"], dir_ + "/src/lower.txt") << "the real host path, as spelt";
    }
  }
  EXPECT_TRUE(reported) << dir.out;
  EXPECT_EQ(indexNames(2), (std::vector<std::string>{"LOWER.TXT"}));
}

TEST_F(CommandTest, EmptyFilesAreNoDuplicatesByContent) {
  // The test needs a registered empty file to begin with; without it the one added below would
  // have nothing to match.
  ASSERT_EQ(fs::file_size(host("BBS/FILES/UTIL/A.TXT")), 0u);
  // Opening the stream creates the file, and nothing is written, so it has the same empty content
  // as A.TXT.
  std::ofstream(host("BBS/FILES/EMPTY/NOTHING.DAT")).flush();
  ASSERT_EQ(cvfbedit({"add", "2"}).exitCode, 0);
  const ProgramRun run = cvfbedit({"dupes", "--content"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out, "No duplicates.\n");
}

TEST_F(CommandTest, OfflineToADestinationThatCannotTakeFilesIsRefusedOnceBeforeAnyCopy) {
  std::ofstream(host("BBS/NOTADIR")) << "a file";
  // A directory that does not exist, a plain file, a drive with no host directory, and a missing
  // host path.
  std::vector<std::string> destinations = {"C:\\NOWHERE", "C:\\BBS\\NOTADIR", "D:\\OFFLINE",
                                           dir_ + "/missing/dir"};
  if (::geteuid() != 0) { // root may write anywhere
    fs::create_directories(dir_ + "/readonly");
    // Read and search permission without write, so the directory can be looked into but no file
    // created in it.
    fs::permissions(dir_ + "/readonly", fs::perms::owner_read | fs::perms::owner_exec);
    destinations.push_back(dir_ + "/readonly");
  }
  // Taken once the destinations are prepared, so they are not counted as changes.
  const Snapshot before = TakeSnapshot(dir_);
  for (const std::string &to : destinations) {
    // A dry run has to give the same refusal as the real one, or it would promise a move that
    // cannot happen.
    for (const bool dry : {false, true}) {
      std::vector<std::string> args = {"offline", "1", "*.*", "--to", to};
      if (dry) {
        args.push_back("--dry-run");
      }
      const ProgramRun run = cvfbedit(args);
      EXPECT_EQ(run.exitCode, 3) << to;
      // The pattern *.* covers a whole area of files, so a single line shows that the destination
      // is checked once, ahead of the files.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one refusal: " << run.err;
      EXPECT_NE(run.err.find("nothing was moved"), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(TakeSnapshot(dir_), before) << to << ": nothing copied, nothing packed";
    }
  }
  EXPECT_NE(cvfbedit({"offline", "1", "*.*", "--to", "D:\\OFFLINE"}).err.find("CV_DRIVE_D"),
            std::string::npos);
}

} // namespace
} // namespace cvfb::clitest
