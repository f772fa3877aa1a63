// `cvfbedit watch` as the built program, driven by a test that writes, moves and floods files
// into its inbox, removes the inbox, uploads beside it as the board does, and ends it.
#include "run_program.h"

#include "filebase/records.h"
#include "tools/board_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace cvfb::clitest {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The watch running as a child, its JSON lines read as they come.
class WatchProcess {
public:
  // Only stdout is redirected to the pipe; stderr stays the test's own, so the watch's complaints
  // show up in the test log. Failures are EXPECTs because gtest's ASSERT macros return from the
  // function, which a constructor does not allow.
  WatchProcess(const std::vector<std::string> &args,
               const std::map<std::string, std::string> &env) {
    const char *build = std::getenv("CV_BUILD_DIR");
    const std::string program = std::string(build ? build : "build") + "/cvfbedit";
    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argStrings) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = {"PATH=/usr/bin:/bin"};
    for (const auto &[name, value] : env) {
      envStrings.push_back(name + "=" + value);
    }
    std::vector<char *> envp;
    for (std::string &e : envStrings) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps the original pipe ends out of the child, while dup2 gives it a stdout
    // without that flag. Together with closing out[1] in the parent below, this leaves the child's
    // stdout as the write end, so its exit is seen as end of file.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~WatchProcess() {
    // Reached with a live child when an ASSERT leaves the test early. After end() pid_ is -1, and
    // the check matters: kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // Reads until `count` lines have come in all; false when the guard passes first (the watch
  // is stuck: the test fails rather than hangs).
  bool waitForLines(std::size_t count, std::chrono::seconds guard = 30s) {
    // The deadline is fixed once and each poll gets only the time left, so a slow trickle of
    // output cannot extend the guard.
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (lines_.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      // readSome also fails at end of file, so a watch that has exited fails the test at once
      // instead of using up the guard.
      if (left <= 0 || !readSome(static_cast<int>(left))) {
        return false;
      }
    }
    return true;
  }
  // The lines that have come so far, without waiting.
  std::size_t linesNow() {
    // A timeout of 0 takes what is already in the pipe and stops when it is empty.
    while (readSome(0)) {
    }
    return lines_.size();
  }
  // Sends `sig` and returns the exit code once it ended, its last lines read.
  int end(int sig) {
    ::kill(pid_, sig);
    // The pipe is emptied before waitpid because a child blocked on a full pipe could not exit.
    // The loop ends at end of file, or after ten seconds without output.
    while (readSome(10000)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Once reaped, the process id may be reused, so it is forgotten here and the destructor leaves
    // it alone. For the same reason end() is to be called once per watch.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::vector<Json> &lines() const { return lines_; }

private:
  // Does one poll and one read. True means bytes arrived, not that a line was completed; false
  // covers a timeout, end of file and an error alike, so callers loop on it and look at lines_.
  bool readSome(int timeoutMs) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) {
      return false;
    }
    char buffer[65536];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) {
      return false;
    }
    partial_.append(buffer, static_cast<std::size_t>(n));
    // A read can end anywhere in a line. From `{"a":1}`, a newline and `{"b"`, the first object is
    // parsed and `{"b"` stays in partial_ until its newline comes. Output that is not JSON makes
    // parse throw, which fails the test.
    for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
      lines_.push_back(Json::parse(partial_.substr(0, nl)));
      partial_.erase(0, nl + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<Json> lines_;
};

// Keeps inbox, quarantine and staging directories inside the board's temporary directory, so the
// base TearDown removes them too and a rename from stage to inbox stays on one file system.
class WatchTest : public SampleBoardTest {
protected:
  void SetUp() override {
    // Must come first, as the paths below are built from the dir_ it sets.
    SampleBoardTest::SetUp();
    inbox_ = dir_ + "/inbox";
    fs::create_directories(inbox_);
    fs::create_directories(dir_ + "/quarantine");
    fs::create_directories(dir_ + "/stage");
  }
  void write(const std::string &path, const std::string &bytes) const {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Keeps the order and the duplicates of the index, since the tests check in what order files
  // were registered and that none was registered twice.
  std::vector<std::string> index(unsigned area) const {
    const std::string bytes = ReadFile(host("BBS/DATA/" + std::to_string(area) + ".idx"));
    std::vector<std::string> names;
    for (std::size_t at = 0; at + sizeof(filebase::FileIndexRecord) <= bytes.size();
         at += sizeof(filebase::FileIndexRecord)) {
      filebase::FileIndexRecord record;
      std::memcpy(&record, bytes.data() + at, sizeof record);
      names.push_back(record.fileName.get());
    }
    return names;
  }
  std::string scanner() const {
    const std::string path = dir_ + "/scan.sh";
    std::ofstream(path)
        << "#!/bin/sh\nif grep -q VIRUS \"$1\"; then echo \"$1: Test.Virus FOUND\"; "
           "exit 1; fi\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  // The number makes each content distinct and the dots vary its length: file 7 has 7 dots, 299
  // has 299, 300 has none and 301 has one. A cut or swapped file therefore does not compare equal.
  static std::string Content(int n) {
    return "file " + std::to_string(n) + std::string(n % 300, '.');
  }

  std::string inbox_;
};

// One watch lives through all the steps, and waitForLines counts from its start. Each file handled
// adds one line, so the expected totals run 1, 2, 4, 6 and 7, and a stray line would shift the
// later indexes.
TEST_F(WatchTest, TakesAFileOnlyWhenCompleteAndSurvivesItsInboxGoing) {
  write(inbox_ + "/PRE.ZIP", "there at the start");
  WatchProcess watch({"--json", "watch", "2", inbox_, "--settle", "0.5", "--test",
                      scanner() + " {}", "--quarantine", dir_ + "/quarantine"},
                     env_);
  ASSERT_TRUE(watch.waitForLines(1));
  EXPECT_EQ(watch.lines()[0]["fileName"], "PRE.ZIP");
  EXPECT_EQ(watch.lines()[0]["command"], "watch");
  EXPECT_EQ(watch.lines()[0]["formatVersion"], 1);

  // Written in pieces with pauses longer than the settle time: while the writer holds it open
  // it is never taken.
  {
    std::ofstream slow(inbox_ + "/SLOW.ZIP", std::ios::binary);
    for (const char *piece : {"first piece, ", "second piece, "}) {
      // The flush puts the piece into the file at once; the pause of 0.8 s then outlasts the
      // settle time of 0.5 s, so only the open writer can be holding the watch back.
      slow << piece << std::flush;
      std::this_thread::sleep_for(800ms);
    }
    EXPECT_EQ(watch.linesNow(), 1u) << "taken while still open for writing";
    EXPECT_TRUE(fs::exists(inbox_ + "/SLOW.ZIP"));
    slow << "last piece";
  }
  ASSERT_TRUE(watch.waitForLines(2));
  EXPECT_EQ(watch.lines()[1]["fileName"], "SLOW.ZIP");
  EXPECT_EQ(ReadFile(host("BBS/FILES/EMPTY/SLOW.ZIP")), "first piece, second piece, last piece");

  write(dir_ + "/stage/MOVED.ZIP", "moved in whole");
  // A rename brings the finished file in with no write or close inside the inbox, unlike the files
  // written there directly.
  fs::rename(dir_ + "/stage/MOVED.ZIP", inbox_ + "/MOVED.ZIP");
  write(inbox_ + "/BAD.ZIP", "a VIRUS inside");
  ASSERT_TRUE(watch.waitForLines(4));
  // MOVED.ZIP and BAD.ZIP may be reported in either order, so their lines are looked up by name.
  std::map<std::string, Json> byName;
  for (const Json &line : watch.lines()) {
    byName[line["fileName"]] = line;
  }
  EXPECT_EQ(byName["MOVED.ZIP"]["registered"], true);
  EXPECT_EQ(byName["BAD.ZIP"]["registered"], false);
  EXPECT_EQ(byName["BAD.ZIP"]["test"]["verdict"], "failed");
  EXPECT_EQ(byName["BAD.ZIP"]["quarantinedAs"], dir_ + "/quarantine/BAD.ZIP");

  // Two spellings of one DOS name: the complete one is not taken in place of the other, still
  // being written, which is taken whole once closed; the second then finds its name taken.
  {
    std::ofstream upper(inbox_ + "/GAME.ZIP", std::ios::binary);
    upper << "half" << std::flush;
    write(inbox_ + "/game.zip", "another file, complete");
    // Again longer than the settle time, so game.zip has had its chance to be taken while GAME.ZIP
    // is still open.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(watch.linesNow(), 4u) << "a file taken for another of its spelling";
    upper << " and the rest";
  }
  ASSERT_TRUE(watch.waitForLines(6));
  EXPECT_EQ(watch.lines()[4]["fileName"], "GAME.ZIP");
  EXPECT_EQ(watch.lines()[4]["registered"], true);
  EXPECT_EQ(ReadFile(host("BBS/FILES/EMPTY/GAME.ZIP")), "half and the rest");
  EXPECT_EQ(watch.lines()[5]["registered"], false);
  EXPECT_EQ(watch.lines()[5]["outcome"], "a file of that name is already in the area directory");
  // The refused file must stay in the inbox with its bytes intact.
  EXPECT_EQ(ReadFile(inbox_ + "/game.zip"), "another file, complete");

  // The inbox goes and comes back; what arrives in the new one is taken.
  fs::remove_all(inbox_);
  // The path is the same but the directory is a new one, so the watch has to notice the change and
  // begin again on it.
  fs::create_directory(inbox_);
  // Written before AFTER.ZIP and expected to be passed over: it gets no line and is still in the
  // inbox at the end.
  write(inbox_ + "/.partial-upload", "an uploader's temporary");
  write(inbox_ + "/AFTER.ZIP", "into the new inbox");
  ASSERT_TRUE(watch.waitForLines(7));
  EXPECT_EQ(watch.lines()[6]["fileName"], "AFTER.ZIP");
  EXPECT_EQ(watch.end(SIGTERM), 0);

  // Records stand in the order the files were taken. BAD.ZIP failed its test and game.zip was
  // refused, so neither has one.
  EXPECT_EQ(index(2), (std::vector<std::string>{"PRE.ZIP", "SLOW.ZIP", "MOVED.ZIP", "GAME.ZIP",
                                                "AFTER.ZIP"}));
  EXPECT_EQ(ReadFile(host("BBS/FILES/EMPTY/AFTER.ZIP")), "into the new inbox");
  EXPECT_EQ(ReadFile(dir_ + "/quarantine/BAD.ZIP"), "a VIRUS inside");
  EXPECT_TRUE(fs::exists(dir_ + "/quarantine/BAD.ZIP.reason.txt"));
  EXPECT_FALSE(fs::exists(host("BBS/FILES/EMPTY/BAD.ZIP")));
  EXPECT_TRUE(fs::exists(inbox_ + "/.partial-upload"));
}

// The first watch is stopped partway and a second one finishes the work; `registered` gathers the
// names from both, so a file reported twice, even across the restart, makes an insert fail.
TEST_F(WatchTest, AFloodEndedBySigtermAndResumedRegistersEveryFileOnceAndWhole) {
  constexpr int kFiles = 5000;
  std::vector<std::string> args = {"--json", "watch", "2", inbox_, "--settle", "0.2"};
  std::set<std::string> registered;
  {
    WatchProcess watch(args, env_);
    for (int i = 0; i < kFiles; ++i) {
      write(inbox_ + "/F" + std::to_string(i) + ".ZIP", Content(i));
    }
    // The guard only ends a hung run: a loaded machine under a sanitizer takes its time.
    ASSERT_TRUE(watch.waitForLines(1000, 300s));
    // Stopping may let more lines through than the 1000 waited for, so the count is taken from the
    // lines end() has read.
    EXPECT_EQ(watch.end(SIGTERM), 0);
    for (const Json &line : watch.lines()) {
      EXPECT_EQ(line["registered"], true) << line.dump();
      EXPECT_TRUE(registered.insert(line["fileName"]).second) << line.dump();
    }
  }
  // Ended between files: each file is registered whole or still in the inbox, never both.
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "F" + std::to_string(i) + ".ZIP";
    const bool inInbox = fs::exists(inbox_ + "/" + name);
    // The two conditions must differ: both true means a file registered but not removed, both
    // false a file lost.
    EXPECT_NE(inInbox, registered.count(name) == 1) << name;
  }
  EXPECT_EQ(index(2).size(), registered.size());

  WatchProcess again(args, env_);
  // Waits for just the remainder: if the first run registered 1200 files, 3800 lines are due.
  ASSERT_TRUE(again.waitForLines(kFiles - registered.size(), 300s));
  EXPECT_EQ(again.end(SIGINT), 0);
  for (const Json &line : again.lines()) {
    EXPECT_TRUE(registered.insert(line["fileName"]).second) << line.dump();
  }
  const std::vector<std::string> names = index(2);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kFiles));
  // Equal sizes mean that no name occurs twice in the index.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  // Every seventh file, 715 in all, is enough to meet each of the 300 lengths Content can give,
  // since 7 and 300 share no factor.
  for (int i = 0; i < kFiles; i += 7) {
    EXPECT_EQ(ReadFile(host("BBS/FILES/EMPTY/F" + std::to_string(i) + ".ZIP")), Content(i));
  }
  EXPECT_TRUE(fs::is_empty(inbox_));
}

// Two writers add to the index of area 1 at once, and neither may lose or repeat a record of the
// other or of what was there before.
TEST_F(WatchTest, BesideABoardUploadingIntoTheSameArea) {
  constexpr int kFiles = 300;
  const std::vector<std::string> before = index(1);
  WatchProcess watch({"--json", "watch", "1", inbox_, "--settle", "0.2"}, env_);
  const pid_t board = ::fork();
  // The forked copy must leave through _exit. Returning into the test would run its destructor and
  // TearDown, killing the watch and deleting the board under the parent.
  if (board == 0) {
    for (int i = 0; i < kFiles; ++i) {
      tools::BoardUpload(host("BBS/DATA"), host("BBS/FILES/UTIL"), tools::UploadName(i));
    }
    ::_exit(0);
  }
  for (int i = 0; i < kFiles; ++i) {
    write(inbox_ + "/W" + std::to_string(i) + ".ZIP", Content(i));
  }
  // The board's writer is waited for first, so both have finished before the index is read.
  int status = 0;
  ::waitpid(board, &status, 0);
  ASSERT_TRUE(watch.waitForLines(kFiles));
  EXPECT_EQ(watch.end(SIGTERM), 0);

  // A multiset keeps repeats, so a count of 1 rules out both a lost and a doubled record.
  std::multiset<std::string> names;
  for (const std::string &name : index(1)) {
    names.insert(name);
  }
  for (const std::string &name : before) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(names.count(tools::UploadName(i)), 1u) << "the board's upload was lost";
    EXPECT_EQ(names.count("W" + std::to_string(i) + ".ZIP"), 1u);
  }
  // The exact total, 600 more than before, rules out records under names that neither side
  // uploaded.
  EXPECT_EQ(names.size(), before.size() + 2 * kFiles);
  EXPECT_TRUE(fs::is_empty(inbox_));
}

// Separates the two exit codes: 64 for a command line that is wrong in itself, 3 for a well-formed
// one that this board cannot serve.
TEST_F(WatchTest, UsageAndRefusals) {
  EXPECT_EQ(cvfbedit({"watch", "2"}).exitCode, 64);
  EXPECT_EQ(cvfbedit({"--dry-run", "watch", "2", inbox_}).exitCode, 64);
  EXPECT_EQ(cvfbedit({"watch", "2", inbox_, "--test", "cat"}).exitCode, 64);
  EXPECT_EQ(cvfbedit({"watch", "9", inbox_}).exitCode, 3);
  const ProgramRun own = cvfbedit({"watch", "2", host("BBS/FILES/EMPTY")});
  EXPECT_EQ(own.exitCode, 3);
  EXPECT_NE(own.err.find("is the area's own directory"), std::string::npos) << own.err;
  // A base that can take no file is refused at the start rather than waited on.
  const filebase::FileIndexRecord pastTheEnd = filebase::NewFileIndexRecord("X.ZIP", 5);
  // Opening without append truncates, so the index then holds this one record alone.
  std::ofstream(host("BBS/DATA/2.idx"), std::ios::binary)
      .write(reinterpret_cast<const char *>(&pastTheEnd), sizeof pastTheEnd);
  const ProgramRun damaged = cvfbedit({"watch", "2", inbox_});
  EXPECT_EQ(damaged.exitCode, 3) << damaged.err;
}

} // namespace
} // namespace cvfb::clitest
