// The board runs as its own user (files bbs:bbs 0660 in setgid 2770 directories); maintenance
// runs as root from cron with umask 077 and as a sysop in the board's group with umask 022.
// Whoever runs a command, the board's user can afterwards still append to its base, read and
// delete every file added, and open the lock file; and where the runner cannot keep that, the
// command is refused with nothing changed. The test makes a user and a group of its own, which
// needs root; elsewhere it is skipped.
#include "run_program.h"

#include "tools/sample_board.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cvfb::clitest {
namespace {

namespace fs = std::filesystem;

// A user to run as: who, with which groups and umask.
struct Runner {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  mode_t umask = 022;
};

std::string BuildDir() {
  const char *dir = std::getenv("CV_BUILD_DIR");
  return dir != nullptr ? dir : "build";
}

// Runs `argv` as `runner` (groups, gid, uid and umask set in the child before the exec) under
// `env` (plus PATH), stdin /dev/null.
ProgramRun RunAs(const Runner &runner, const std::vector<std::string> &argv,
                 const std::map<std::string, std::string> &env) {
  char outName[] = "/tmp/cvfb-out-XXXXXX";
  char errName[] = "/tmp/cvfb-err-XXXXXX";
  const int outFd = ::mkstemp(outName);
  const int errFd = ::mkstemp(errName);
  std::vector<std::string> envStrings = {"PATH=/usr/bin:/bin"};
  for (const auto &[name, value] : env) {
    envStrings.push_back(name + "=" + value);
  }
  ProgramRun run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0 ||
        ::setgroups(runner.groups.size(), runner.groups.data()) != 0 || ::setgid(runner.gid) != 0 ||
        ::setuid(runner.uid) != 0) {
      _exit(126);
    }
    ::umask(runner.umask);
    std::vector<char *> args, envp;
    for (const std::string &a : argv) {
      args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    for (const std::string &e : envStrings) {
      envp.push_back(const_cast<char *>(e.c_str()));
    }
    envp.push_back(nullptr);
    ::execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0) {
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ::close(outFd);
  ::close(errFd);
  run.out = ReadFile(outName);
  run.err = ReadFile(errName);
  ::unlink(outName);
  ::unlink(errName);
  return run;
}

bool Run(const std::string &command) { return std::system(command.c_str()) == 0; }

// Holds, for its lifetime, this process's turn at adding and removing accounts.
class AccountFilesTurn {
public:
  AccountFilesTurn() : fd_(::open("/tmp/cvfbt-accounts.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_EX);
    }
  }
  ~AccountFilesTurn() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  AccountFilesTurn(const AccountFilesTurn &) = delete;
  AccountFilesTurn &operator=(const AccountFilesTurn &) = delete;

private:
  int fd_;
};

// The users and groups of the test, made once for the suite and removed after it. Their names
// carry the process id, so that two runs at once never share or remove each other's.
struct Accounts {
  std::string suffix = std::to_string(::getpid());
  std::string bbs = "cvfbt_bbs" + suffix;
  std::string sop = "cvfbt_sop" + suffix;
  std::string why; // why the accounts could not be made, when they could not
  Runner bbsUser, sopUser, root;

  bool make() {
    if (::geteuid() != 0) {
      why = "not root: no user or group can be made to run the commands as";
      return false;
    }
    if (!Run("command -v useradd >/dev/null 2>&1 && command -v groupadd >/dev/null 2>&1")) {
      why = "useradd or groupadd is missing";
      return false;
    }
    // Test processes run at once take turns at the account files, which useradd locks.
    const AccountFilesTurn turn;
    const std::string quiet = " >/dev/null 2>&1";
    if (!Run("groupadd -r " + bbs + quiet) || !Run("groupadd -r " + sop + quiet) ||
        !Run("useradd -r -M -N -s /bin/sh -g " + bbs + " " + bbs + quiet) ||
        !Run("useradd -r -M -N -s /bin/sh -g " + sop + " -G " + bbs + " " + sop + quiet)) {
      why = "useradd or groupadd failed";
      removeAccounts();
      return false;
    }
    // getpwnam's answer lives until its next call: each is copied at once.
    const passwd *b = ::getpwnam(bbs.c_str());
    if (b == nullptr) {
      why = "the users made cannot be looked up";
      return false;
    }
    bbsUser = {bbs, b->pw_uid, b->pw_gid, {b->pw_gid}, 022};
    const passwd *s = ::getpwnam(sop.c_str());
    if (s == nullptr) {
      why = "the users made cannot be looked up";
      return false;
    }
    sopUser = {sop, s->pw_uid, s->pw_gid, {s->pw_gid, bbsUser.gid}, 022};
    root = {"root", 0, 0, {0}, 077};
    return true;
  }

  void remove() {
    const AccountFilesTurn turn;
    removeAccounts();
  }

  void removeAccounts() const {
    Run("userdel " + sop + " >/dev/null 2>&1");
    Run("userdel " + bbs + " >/dev/null 2>&1");
    Run("groupdel " + sop + " >/dev/null 2>&1");
    Run("groupdel " + bbs + " >/dev/null 2>&1");
  }
};

Accounts *gAccounts = nullptr;
bool gMade = false;

class AnyUserTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    gAccounts = new Accounts;
    gMade = gAccounts->make();
  }
  static void TearDownTestSuite() {
    if (gMade) {
      gAccounts->remove();
    }
    delete gAccounts;
    gAccounts = nullptr;
  }

  void SetUp() override {
    if (!gMade) {
      GTEST_SKIP() << gAccounts->why;
    }
  }
  void TearDown() override {
    for (const std::string &dir : boards_) {
      fs::remove_all(dir);
    }
  }

  const Accounts &accounts() const { return *gAccounts; }

  // A sample board owned by the board's user: directories setgid 2770, files `fileMode`.
  std::string makeBoard() {
    constexpr mode_t fileMode = 0660;
    char tmpl[] = "/tmp/cvfb-users-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    boards_.push_back(dir);
    std::string error;
    EXPECT_TRUE(bbsdata::MakeSampleBoard(dir, false, error)) << error;
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir + "/c").c_str(), 0755);
    const Runner &bbs = accounts().bbsUser;
    for (const auto &entry : fs::recursive_directory_iterator(dir + "/c")) {
      const std::string path = entry.path().string();
      EXPECT_EQ(::lchown(path.c_str(), bbs.uid, bbs.gid), 0) << path;
      ::chmod(path.c_str(), entry.is_directory() ? 02770 : fileMode);
    }
    env_ = bbsdata::SampleBoardEnvironment(dir);
    // The build tree may sit where the other users cannot reach (a clone in a 0700 temporary
    // directory): they run a copy of the program beside the board.
    program_ = dir + "/cvfbedit";
    fs::copy_file(BuildDir() + "/cvfbedit", program_, fs::copy_options::overwrite_existing);
    ::chmod(program_.c_str(), 0755);
    return dir;
  }

  ProgramRun cvfbedit(const Runner &runner, std::vector<std::string> args) const {
    args.insert(args.begin(), program_.empty() ? BuildDir() + "/cvfbedit" : program_);
    return RunAs(runner, args, env_);
  }

  // A shell command as the board's user: true when it succeeded.
  bool asBoard(const std::string &script) const {
    const ProgramRun run = RunAs(accounts().bbsUser, {"/bin/sh", "-c", script}, env_);
    EXPECT_EQ(run.err, "") << script;
    return run.exitCode == 0;
  }

  std::string program_;
  std::vector<std::string> boards_;
  std::map<std::string, std::string> env_;
};

struct Access {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

Access AccessOf(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

std::string Describe(const Access &a) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(a.mode));
  return std::to_string(a.uid) + ":" + std::to_string(a.gid) + " " + mode;
}

void ExpectAccess(const std::string &path, uid_t uid, gid_t gid, mode_t mode) {
  const Access a = AccessOf(path);
  EXPECT_EQ(Describe(a), Describe({uid, gid, mode})) << path;
}

// Every file below `root` with its bytes, time, owner, group and mode (the lock file aside: it
// holds nothing and may be made by any command).
std::map<std::string, std::string> FullState(const std::string &root) {
  std::map<std::string, std::string> state;
  for (const auto &[path, file] : TakeSnapshot(root)) {
    if (path.find("cvfbedit.lck") != std::string::npos) {
      continue;
    }
    state[path] = std::to_string(std::hash<std::string>()(file.bytes)) + "|" +
                  std::to_string(file.modified.time_since_epoch().count()) + "|" +
                  Describe(AccessOf(root + "/" + path));
  }
  return state;
}

TEST_F(AnyUserTest, EveryCommandLeavesTheBoardItsAccessWhoeverRunsIt) {
  const Runner &bbs = accounts().bbsUser;
  for (const Runner *runner : {&accounts().root, &accounts().sopUser}) {
    SCOPED_TRACE(runner->name);
    const std::string dir = makeBoard();
    const std::string data = dir + "/c/BBS/DATA/";
    const std::string util = dir + "/c/BBS/FILES/UTIL/";
    const std::string offline = dir + "/c/BBS/OFFLINE/";
    // Who owns what the runner replaces: root keeps the board's user, anyone else becomes it.
    const uid_t replacedOwner = runner->uid == 0 ? bbs.uid : runner->uid;

    // The first command to take a lock makes the lock file.
    const ProgramRun described = cvfbedit(*runner, {"describe", "1"});
    EXPECT_LE(described.exitCode, 1) << described.err;
    ExpectAccess(data + "cvfbedit.lck", runner->uid, bbs.gid, 0660);

    const ProgramRun added = cvfbedit(*runner, {"add", "1", "C:\\UPLOADS\\NOTES.TXT"});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    ExpectAccess(util + "NOTES.TXT", runner->uid, bbs.gid, 0660);

    const Access clockBefore = AccessOf(util + "CLOCK.EXE");
    const auto clockTime = fs::last_write_time(util + "CLOCK.EXE");
    const ProgramRun moved =
        cvfbedit(*runner, {"offline", "1", "CLOCK.EXE", "--to", "C:\\BBS\\OFFLINE\\"});
    EXPECT_EQ(moved.exitCode, 0) << moved.err;
    ExpectAccess(offline + "CLOCK.EXE", runner->uid == 0 ? clockBefore.uid : runner->uid,
                 clockBefore.gid, clockBefore.mode);
    EXPECT_EQ(fs::last_write_time(offline + "CLOCK.EXE"), clockTime) << "a move keeps the time";

    const ProgramRun packed = cvfbedit(*runner, {"pack", "1"});
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    ExpectAccess(data + "1.idx", replacedOwner, bbs.gid, 0660);
    ExpectAccess(data + "1.cvn", replacedOwner, bbs.gid, 0660);

    // An upload the board left unregistered, adopted by a repair that rewrites the base.
    ASSERT_TRUE(asBoard("umask 007 && printf 'upload' > '" + util + "ADOPT.ZIP'"));
    const ProgramRun repaired = cvfbedit(*runner, {"repair", "1", "--adopt"});
    EXPECT_EQ(repaired.exitCode, 0) << repaired.out << repaired.err;
    for (const char *name : {"1.idx", "1.cvn", "1.idx.bak", "1.cvn.bak"}) {
      EXPECT_EQ(AccessOf(data + name).gid, bbs.gid) << name;
      EXPECT_EQ(AccessOf(data + name).mode, 0660u) << name;
    }

    // A published list made in the board's tree, then made again over itself.
    const std::string list = dir + "/c/BBS/TEMP/FILES.TXT";
    for (int round = 0; round < 2; ++round) {
      const ProgramRun exported =
          cvfbedit(*runner, {"export", "--all", "--format", "all", "--output", list});
      EXPECT_EQ(exported.exitCode, 0) << exported.err;
      ExpectAccess(list, runner->uid, bbs.gid, 0660);
    }

    // The board's user: appends to its base, opens the lock file, reads and deletes what was
    // added and moved, and runs its own maintenance.
    EXPECT_TRUE(asBoard(": >> '" + data + "1.idx' && : >> '" + data + "1.cvn' && : >> '" + data +
                        "cvfbedit.lck' && cat '" + util + "NOTES.TXT' '" + offline +
                        "CLOCK.EXE' > /dev/null && rm '" + util + "NOTES.TXT' '" + offline +
                        "CLOCK.EXE'"));
    const ProgramRun boardPack = cvfbedit(bbs, {"pack", "1"});
    EXPECT_EQ(boardPack.exitCode, 0) << boardPack.err;
    const ProgramRun boardAdd = cvfbedit(bbs, {"add", "1", "C:\\UPLOADS\\NEWTOOL.ZIP"});
    EXPECT_EQ(boardAdd.exitCode, 0) << boardAdd.err;
    // Nothing in the data or area directory is beyond the board's group.
    for (const std::string &where : {data, util}) {
      for (const auto &entry : fs::directory_iterator(where)) {
        const Access a = AccessOf(entry.path().string());
        EXPECT_EQ(a.gid, bbs.gid) << entry.path();
        EXPECT_EQ(a.mode & 0060, 0060u) << entry.path();
      }
    }
  }
}

// Base files of the board's user in the sysops' group, which the board's user is not in: a
// sysop may read and write them, but a base he wrote would be his and the board could no longer
// open it. The pack and the repair are refused before anything is written, saying who could
// run them.
TEST_F(AnyUserTest, ARunnerWhoWouldLockTheBoardOutIsRefusedAndNothingChanges) {
  const std::string dir = makeBoard();
  const std::string data = dir + "/c/BBS/DATA/";
  for (const char *name : {"1.idx", "1.cvn"}) {
    ASSERT_EQ(::chown((data + name).c_str(), accounts().bbsUser.uid, accounts().sopUser.gid), 0);
  }
  // The area directory too: a copy made there would be the sysop's, in his group.
  const std::string util = dir + "/c/BBS/FILES/UTIL";
  ASSERT_EQ(::chown(util.c_str(), accounts().bbsUser.uid, accounts().sopUser.gid), 0);
  ASSERT_EQ(::chmod(util.c_str(), 02770), 0);
  ASSERT_TRUE(asBoard("umask 007 && printf 'upload' > '" + util + "/ADOPT.ZIP'"));
  const auto before = FullState(dir + "/c");
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"pack", "1"},
        {"repair", "1", "--adopt"},
        {"offline", "1", "CLOCK.EXE", "--to", "C:\\BBS\\OFFLINE\\"},
        {"add", "1", "C:\\UPLOADS\\NOTES.TXT"}}) {
    const ProgramRun run = cvfbedit(accounts().sopUser, args);
    EXPECT_EQ(run.exitCode, 3) << args[0] << ": " << run.err;
    EXPECT_NE(run.err.find(args[0] == "add" ? util : data + "1."), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("run as root or as " + accounts().bbs), std::string::npos) << run.err;
    EXPECT_EQ(FullState(dir + "/c"), before) << args[0] << ": nothing was changed";
  }
  const ProgramRun asRoot = cvfbedit(accounts().root, {"pack", "1"});
  EXPECT_EQ(asRoot.exitCode, 0) << asRoot.err;
  ExpectAccess(data + "1.idx", accounts().bbsUser.uid, accounts().sopUser.gid, 0660);
}

// A lock file a root run of an earlier version left root:root 0644: the board's user is told
// which file and how to fix it, not that the base cannot be read; root's next run widens it.
TEST_F(AnyUserTest, ALockFileTheBoardCannotOpenIsNamedWithItsFix) {
  const std::string dir = makeBoard();
  const std::string lock = dir + "/c/BBS/DATA/cvfbedit.lck";
  { std::ofstream(lock).put('\0'); }
  ::chmod(lock.c_str(), 0644);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"pack", "1"}, {"add", "1", "C:\\UPLOADS\\NOTES.TXT"}}) {
    const ProgramRun run = cvfbedit(accounts().bbsUser, args);
    EXPECT_EQ(run.exitCode, 3) << args[0] << ": " << run.err;
    EXPECT_NE(run.err.find("the lock file " + lock), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("mode 0660"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("cannot be read or written"), std::string::npos) << run.err;
  }
  EXPECT_LE(cvfbedit(accounts().root, {"describe", "1"}).exitCode, 1);
  EXPECT_EQ(AccessOf(lock).mode, 0664u);
  EXPECT_EQ(AccessOf(lock).gid, accounts().bbsUser.gid);
  EXPECT_EQ(cvfbedit(accounts().bbsUser, {"pack", "1"}).exitCode, 0);
}

} // namespace
} // namespace cvfb::clitest
