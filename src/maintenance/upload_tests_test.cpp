// Adding files that must pass the sysop's test (and, when asked, read whole as archives) first.
#include "maintenance/add_files.h"

#include "archive/archive_test_support.h"
#include "filebase/new_record.h"
#include "maintenance/pack_test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace cvfb::maintenance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using filebase::ReadUploaderName;
using filebase::TodayText;

// Every test starts from an empty base, puts files in SOURCE, runs Add and then compares three
// places: the source directory, the area's FILES and its index, and QUARANTINE where one is set.
class UploadTestsTest : public testing::BoardFixture {
protected:
  void SetUp() override {
    BoardFixture::SetUp();
    // With no records to begin with, whatever StoredIndex holds later was registered by the Add
    // under test.
    WriteBase({});
    fs::create_directories(host("SOURCE"));
    fs::create_directories(host("QUARANTINE"));
  }

  // A stand-in scanner: it records each argument it gets, NUL-terminated, and finds a "virus"
  // in every file that holds the word.
  dos::TestCommand Scanner(const std::string &extra = "") {
    const std::string script = host("scan.sh");
    // The quoted "$1" keeps a name with spaces or shell characters whole, and the append collects
    // successive runs in order. The stream is a temporary, so the script is written out and closed
    // at the end of the statement, before anything runs it.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\0' \"$1\" >> '" << host("argv") << "'\n"
                          << extra
                          << "\nif grep -q VIRUS \"$1\"; then echo \"$1: Test.Virus FOUND\"; "
                             "exit 1; fi\necho \"$1: OK\"\n";
    fs::permissions(script, fs::perms::owner_all);
    std::string error;
    auto command = dos::ParseTestCommand(script + " {}", "/usr/bin:/bin", error);
    EXPECT_TRUE(command) << error;
    // A failed EXPECT does not leave the function, so an empty command is returned rather than an
    // empty optional dereferenced.
    return command.value_or(dos::TestCommand{});
  }

  // Runs the same call for every test. The originals are to be erased unless a test says
  // otherwise, so a source file that is still there afterwards was kept on purpose.
  AddReport Add(const std::vector<std::string> &names, UploadTests tests, bool erase = true,
                const AddObserver &observer = {}) {
    AddRequest request;
    request.sourceDir = kSourceDir;
    request.names = names;
    request.eraseOriginals = erase;
    request.uploaderName = ReadUploaderName(dos_, board_.config);
    request.dateText = TodayText(dos_);
    request.tests = std::move(tests);
    return CopyAndRegisterFiles(board_, request, observer);
  }

  // A set drops order and repeats: a name registered twice would look the same here, which is why
  // counts are checked separately.
  std::set<std::string> IndexNames() const {
    std::set<std::string> names;
    for (const auto &record : StoredIndex()) {
      names.insert(record.fileName.get());
    }
    return names;
  }
};

TEST_F(UploadTestsTest, EachNameReachesTheTestAsOneArgumentAndOnlyPassingFilesAreRegistered) {
  struct Case {
    std::string name;
    bool infected;
  };
  // Names a shell would split, expand or run if they were pasted into a command line, along with
  // bytes above 0x7F and a leading dash. Five are clean and four infected, mixed so that a failure
  // in the middle must not stop the files after it.
  const std::vector<Case> cases = {
      {"A B.ZIP", false},          {"IT'S.ZIP", true},      {"\"Q\".ZIP", false},
      {"$(ID).ZIP", true},         {"A;B.ZIP", false},      {"`X`.ZIP", true},
      {"\x80\x8E\xE1.ZIP", false}, {"\x9A;$(X).ZIP", true}, {"-N.ZIP", false},
  };
  std::vector<std::string> names;
  for (const Case &c : cases) {
    scratch_.write("SOURCE/" + c.name, c.infected ? "data VIRUS data" : "clean data");
    names.push_back(c.name);
  }
  UploadTests tests;
  tests.command = Scanner();
  tests.quarantineDir = host("QUARANTINE");
  const AddReport report = Add(names, tests);

  ASSERT_EQ(report.files.size(), cases.size());
  std::string expectedArgv;
  std::set<std::string> expectedIndex;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    const AddedFile &file = report.files[i];
    const std::string source = host("SOURCE/" + c.name);
    // The scanner ends each argument with a NUL, so the expected text does too, in the order of
    // the request. A path cut at a space would be recorded short and differ.
    expectedArgv += source + '\0';
    // Stops here if no test result was kept, since the lines below dereference it.
    ASSERT_TRUE(file.test) << c.name;
    if (c.infected) {
      EXPECT_EQ(file.outcome, AddOutcome::kTestFailed) << c.name;
      EXPECT_EQ(file.test->firstLine(), source + ": Test.Virus FOUND");
      EXPECT_EQ(file.quarantinedAs, host("QUARANTINE/" + c.name));
      EXPECT_EQ(scratch_.read("QUARANTINE/" + c.name), "data VIRUS data") << c.name;
      const std::string reason = scratch_.read("QUARANTINE/" + c.name + ".reason.txt");
      EXPECT_NE(reason.find("Reason:  test failed (exit 1: " + source + ": Test.Virus FOUND)"),
                std::string::npos)
          << reason;
      // The quarantine takes the file itself: nothing stays behind in the source, and nothing
      // reaches the area.
      EXPECT_FALSE(fs::exists(source)) << c.name;
      EXPECT_FALSE(fs::exists(host("FILES/" + c.name))) << c.name;
    } else {
      EXPECT_EQ(file.outcome, AddOutcome::kAdded) << c.name;
      EXPECT_EQ(scratch_.read("FILES/" + c.name), "clean data") << c.name;
      expectedIndex.insert(c.name);
    }
  }
  // One comparison of the whole record shows that each file was tested exactly once and in order.
  EXPECT_EQ(scratch_.read("argv"), expectedArgv);
  EXPECT_EQ(IndexNames(), expectedIndex);
  EXPECT_EQ(report.filesAdded, 5);
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), 5);
}

TEST_F(UploadTestsTest, QuarantineNeverReplacesWhatIsThereAndWithoutOneFailedFilesStay) {
  scratch_.write("QUARANTINE/BAD.ZIP", "older");
  // Only the reason file of number 1 exists, not BAD.ZIP.1 itself. A number is free only if both
  // names are, so the file expected below goes to BAD.ZIP.2.
  scratch_.write("QUARANTINE/BAD.ZIP.1.reason.txt", "older reason");
  scratch_.write("SOURCE/BAD.ZIP", "VIRUS");
  UploadTests tests;
  tests.command = Scanner();
  tests.quarantineDir = host("QUARANTINE");
  AddReport report = Add({"BAD.ZIP"}, tests);
  EXPECT_EQ(report.files.at(0).quarantinedAs, host("QUARANTINE/BAD.ZIP.2"));
  EXPECT_EQ(scratch_.read("QUARANTINE/BAD.ZIP"), "older");
  EXPECT_EQ(scratch_.read("QUARANTINE/BAD.ZIP.1.reason.txt"), "older reason");
  EXPECT_EQ(scratch_.read("QUARANTINE/BAD.ZIP.2"), "VIRUS");
  EXPECT_TRUE(fs::exists(host("QUARANTINE/BAD.ZIP.2.reason.txt")));

  // No quarantine: a file that fails, or whose test hangs, stays where it was.
  scratch_.write("SOURCE/BAD.ZIP", "VIRUS");
  scratch_.write("SOURCE/SLOW.ZIP", "clean");
  // Only a path containing SLOW sleeps, for 30 seconds against a limit of 300 ms, so BAD.ZIP still
  // gets an ordinary verdict in the same run.
  tests.command = Scanner("case \"$1\" in *SLOW*) sleep 30;; esac");
  tests.timeout = 300ms;
  tests.quarantineDir.clear();
  report = Add({"BAD.ZIP", "SLOW.ZIP"}, tests);
  EXPECT_EQ(report.files.at(0).outcome, AddOutcome::kTestFailed);
  EXPECT_EQ(report.files.at(1).outcome, AddOutcome::kTestFailed);
  // A hang and a finding share the outcome kTestFailed; the verdict is what tells them apart.
  EXPECT_EQ(report.files.at(1).test->verdict, dos::TestVerdict::kTimedOut);
  EXPECT_EQ(scratch_.read("SOURCE/BAD.ZIP"), "VIRUS");
  EXPECT_EQ(scratch_.read("SOURCE/SLOW.ZIP"), "clean");
  EXPECT_TRUE(StoredIndex().empty());
}

TEST_F(UploadTestsTest, AnArchiveThatDoesNotReadWholeIsRefused) {
  using archive::testing::ArchiveFormat;
  using archive::testing::WriteArchive;
  // The cases are picked by position below, so a change in the order of HostileCases changes what
  // these tests check. Case 8 must be the one whose damaged member is GAME.EXE, as the reason text
  // is compared with that name.
  const auto cases = archive::testing::HostileCases();
  scratch_.write(
      "SOURCE/GOOD.ZIP",
      WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "Good\r\n"},
                                         {"GAME.EXE", archive::testing::NoiseBytes(5000)}}));
  scratch_.write("SOURCE/CHANGED.ZIP", cases[8].make());
  scratch_.write("SOURCE/CUT.TGZ", cases[4].make());
  scratch_.write("SOURCE/TEXT.ZIP", cases[5].make());
  // A file that is no archive must still be added when archives are tested, while TEXT.ZIP is
  // refused.
  scratch_.write("SOURCE/README.TXT", "Just text.\r\n");
  UploadTests tests;
  tests.archives = true;
  tests.quarantineDir = host("QUARANTINE");
  const AddReport report =
      Add({"GOOD.ZIP", "CHANGED.ZIP", "CUT.TGZ", "TEXT.ZIP", "README.TXT"}, tests);
  std::vector<AddOutcome> outcomes;
  for (const AddedFile &file : report.files) {
    outcomes.push_back(file.outcome);
  }
  EXPECT_EQ(outcomes, (std::vector<AddOutcome>{AddOutcome::kAdded, AddOutcome::kArchiveDamaged,
                                               AddOutcome::kArchiveDamaged,
                                               AddOutcome::kArchiveDamaged, AddOutcome::kAdded}));
  EXPECT_EQ(IndexNames(), (std::set<std::string>{"GOOD.ZIP", "README.TXT"}));
  EXPECT_NE(scratch_.read("QUARANTINE/CHANGED.ZIP.reason.txt")
                .find("Reason:  damaged archive (member GAME.EXE)"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(host("QUARANTINE/TEXT.ZIP")));
}

// An uploader who gives the name of a damaged upload to a sound archive once it was opened gets
// no test of the sound one: the file tested is the file opened, which the copy reads.
TEST_F(UploadTestsTest, AnArchiveRenamedOverTheOpenedUploadIsNotWhatIsTested) {
  using archive::testing::ArchiveFormat;
  using archive::testing::WriteArchive;
  scratch_.write("SOURCE/GAME.ZIP", archive::testing::HostileCases()[8].make());
  scratch_.write("SOURCE/SOUND.ZIP", WriteArchive(ArchiveFormat::kZip, {{"GAME.EXE", "MZ"}}));
  UploadTests tests;
  tests.archives = true;
  AddObserver observer;
  observer.testing = [&](const std::string &) {
    // The rename replaces the name, but a descriptor already open still refers to the damaged
    // file. Code that opened the path again for the test would read the sound archive and add it.
    fs::rename(host("SOURCE/SOUND.ZIP"), host("SOURCE/GAME.ZIP"));
  };
  const AddReport report = Add({"GAME.ZIP"}, tests, false, observer);
  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_EQ(report.files[0].outcome, AddOutcome::kArchiveDamaged);
  EXPECT_TRUE(StoredIndex().empty());
  EXPECT_FALSE(fs::exists(host("FILES/GAME.ZIP")));
}

TEST_F(UploadTestsTest, AQuarantineOnAnotherFileSystemGetsAFlushedCopyAndTheOriginalGoes) {
  struct stat here, shm;
  // A rename cannot cross file systems, so different device numbers force the copy this test is
  // about. Both stat calls must succeed before their results are compared.
  if (::stat(host("SOURCE").c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/shm on another file system than the scratch directory";
  }
  // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
  // characters.
  char pattern[] = "/dev/shm/cvfb-quarantine-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string quarantine = pattern;
  scratch_.write("SOURCE/BAD.ZIP", "VIRUS across");
  UploadTests tests;
  tests.command = Scanner();
  tests.quarantineDir = quarantine;
  const AddReport report = Add({"BAD.ZIP"}, tests);
  EXPECT_EQ(report.files.at(0).quarantinedAs, quarantine + "/BAD.ZIP");
  EXPECT_FALSE(fs::exists(host("SOURCE/BAD.ZIP")));
  std::ifstream in(quarantine + "/BAD.ZIP");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "VIRUS across");
  EXPECT_TRUE(fs::exists(quarantine + "/BAD.ZIP.reason.txt"));
  // This directory lies outside the scratch directory, so it is removed here. The checks after
  // mkdtemp are EXPECTs, which let a failing test still get this far.
  fs::remove_all(quarantine);
}

} // namespace
} // namespace cvfb::maintenance
