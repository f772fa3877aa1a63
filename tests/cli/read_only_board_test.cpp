// The read-only commands on a board that cannot be written (a restored backup, a read-only
// mount): the same output and exit code as on the writable board. The board is bind-mounted
// read-only onto itself in a mount namespace of the child that runs the program; a test run as
// root, whom file modes do not stop, has no other way to make the board unwritable, and one that
// may not make a namespace is skipped. A test run by another user makes every file 0444 and
// every directory 0555 instead.
#include "run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cvfb::clitest {
namespace {

namespace fs = std::filesystem;

std::string BuildDir() {
  const char *dir = std::getenv("CV_BUILD_DIR");
  return dir != nullptr ? dir : "build";
}

constexpr int kNoNamespace = 120;

// Runs the program in a child whose view of `board` is a read-only bind mount of it.
ProgramRun RunOnReadOnlyMount(const std::vector<std::string> &args,
                              const std::map<std::string, std::string> &env,
                              const std::string &board) {
  char outName[] = "/tmp/cvfb-ro-out-XXXXXX";
  char errName[] = "/tmp/cvfb-ro-err-XXXXXX";
  const int outFd = ::mkstemp(outName);
  const int errFd = ::mkstemp(errName);
  const std::string program = BuildDir() + "/cvfbedit";
  std::vector<std::string> strings = {program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = {"PATH=/usr/bin:/bin"};
  for (const auto &[name, value] : env) {
    envStrings.push_back(name + "=" + value);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(board.c_str(), board.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount(nullptr, board.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::_exit(kNoNamespace);
    }
    const int probe = ::open((board + "/probe").c_str(), O_WRONLY | O_CREAT, 0600);
    if (probe >= 0 || errno != EROFS) {
      ::_exit(kNoNamespace);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    std::vector<char *> argv, envp;
    for (std::string &s : strings) {
      argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    for (std::string &s : envStrings) {
      envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ProgramRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::close(outFd);
  ::close(errFd);
  run.out = ReadFile(outName);
  run.err = ReadFile(errName);
  ::unlink(outName);
  ::unlink(errName);
  return run;
}

void MakeTreeReadOnly(const std::string &root) {
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0555) : fs::perms(0444),
                    fs::perm_options::replace);
  }
  fs::permissions(root, fs::perms(0555), fs::perm_options::replace);
}

class ReadOnlyBoardTest : public SampleBoardTest {
protected:
  void TearDown() override {
    // Modes made read-only are given back, so that the board can be removed.
    std::error_code ignored;
    fs::permissions(dir_, fs::perms(0755), fs::perm_options::replace, ignored);
    for (const auto &entry : fs::recursive_directory_iterator(dir_, ignored)) {
      fs::permissions(entry.path(), fs::perms(0755), fs::perm_options::replace, ignored);
    }
    SampleBoardTest::TearDown();
  }
};

TEST_F(ReadOnlyBoardTest, ReadingCommandsGiveTheSameOutputAsOnTheWritableBoard) {
  const std::vector<std::vector<std::string>> commands = {
      {"areas"},
      {"list", "1", "--long"},
      {"--json", "list", "3"},
      {"check", "--all"},
      {"find", "*.ZIP"},
      {"dupes"},
      {"export", "--all", "--format", "all"},
      {"--json", "export", "1", "--format", "json"},
      {"pack", "--all", "--dry-run"},
      {"repair", "1", "--dry-run"},
      {"describe", "1", "--dry-run"},
      {"offline", "1", "*.ZIP", "--delete", "--dry-run"},
  };
  std::vector<ProgramRun> writable;
  for (const auto &args : commands) {
    writable.push_back(cvfbedit(args));
  }
  const Snapshot before = TakeSnapshot(dir_);
  const bool root = ::geteuid() == 0;
  if (!root) {
    MakeTreeReadOnly(dir_);
  }
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const ProgramRun run =
        root ? RunOnReadOnlyMount(commands[i], env_, dir_) : cvfbedit(commands[i]);
    if (run.exitCode == kNoNamespace) {
      GTEST_SKIP() << "run as root, and no read-only bind mount can be made here (a mount "
                      "namespace needs CAP_SYS_ADMIN): modes do not stop root";
    }
    std::string what;
    for (const std::string &arg : commands[i]) {
      what += arg + " ";
    }
    EXPECT_EQ(run.exitCode, writable[i].exitCode) << what << ": " << run.err;
    EXPECT_EQ(run.out, writable[i].out) << what;
    EXPECT_EQ(run.err, writable[i].err) << what;
  }
  EXPECT_EQ(TakeSnapshot(dir_), before);
}

} // namespace
} // namespace cvfb::clitest
