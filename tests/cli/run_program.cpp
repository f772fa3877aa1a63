/*
 * Starts the built cvfbedit as a child process, collects its exit code and output, and reads
 * directory trees into maps that tests can compare. RunCvfbedit points the child's stdout and
 * stderr at two temporary files, waits for it to end, then reads them back with ReadFile, which
 * TakeSnapshot also uses. SampleBoardTest makes its board in SetUp, and the directory and
 * environment stored there must exist before its run and path helpers are used.
 */
#include "run_program.h"

#include "tools/sample_board.h"

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace cvfb::clitest {

namespace {

std::string BuildDir() {
  const char *dir = std::getenv("CV_BUILD_DIR");
  return dir != nullptr ? dir : "build";
}

} // namespace

// A file that cannot be opened reads as an empty string, just like an empty file, so a test that
// must tell them apart has to check existence too.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ProgramRun RunCvfbedit(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
                const std::string &workingDir) {
  char outName[] = "/tmp/cvfb-out-XXXXXX";
  char errName[] = "/tmp/cvfb-err-XXXXXX";
  // With files instead of pipes the child can fill both streams without blocking while the parent
  // sits in waitpid.
  const int outFd = ::mkstemp(outName);
  const int errFd = ::mkstemp(errName);
  const std::string program = BuildDir() + "/cvfbedit";
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  // The pointers lead into argStrings, which must be complete before this loop and stay unchanged
  // until the spawn.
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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  // Relative PATH arguments are resolved against the directory the program starts in.
  if (!workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  }
  pid_t pid = 0;
  ProgramRun run;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by signal becomes 128 plus its number, so SIGKILL (9) gives 137; a failed spawn leaves
    // exitCode at -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(outFd);
  ::close(errFd);
  run.out = ReadFile(outName);
  run.err = ReadFile(errName);
  ::unlink(outName);
  ::unlink(errName);
  return run;
}

void SampleBoardTest::SetUp() {
  char tmpl[] = "/tmp/cvfb-cli-XXXXXX";
  dir_ = ::mkdtemp(tmpl);
  std::string error;
  ASSERT_TRUE(bbsdata::MakeSampleBoard(dir_, false, error)) << error;
  env_ = bbsdata::SampleBoardEnvironment(dir_);
}

void SampleBoardTest::TearDown() { std::filesystem::remove_all(dir_); }

Snapshot TakeSnapshot(const std::string &root) {
  Snapshot snapshot;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      const std::string path = entry.path().string();
      snapshot[std::filesystem::relative(entry.path(), root).string()] =
          FileState{ReadFile(path), entry.last_write_time()};
    }
  }
  return snapshot;
}

} // namespace cvfb::clitest
