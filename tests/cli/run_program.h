// Runs the built program as a sysop's shell would, and snapshots a board's files, for the tests
// of the batch commands.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace cvfb::clitest {

struct ProgramRun {
  int exitCode = -1;
  std::string out, err;
};

// The built cvfbedit with `args`, under exactly `env` (plus PATH), stdin from /dev/null.
ProgramRun RunCvfbedit(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
                const std::string &workingDir = "");

// Every regular file below `root`: its bytes and modification time, by relative path.
struct FileState {
  std::string bytes;
  std::filesystem::file_time_type modified;
  bool operator==(const FileState &) const = default;
};
using Snapshot = std::map<std::string, FileState>;
Snapshot TakeSnapshot(const std::string &root);

std::string ReadFile(const std::string &path);

// A fresh sample board in a temporary directory for each test, removed afterwards, and the
// built program run on it.
class SampleBoardTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  ProgramRun cvfbedit(const std::vector<std::string> &args) const { return RunCvfbedit(args, env_); }
  // A path below the board's drive C.
  std::string host(const std::string &relative) const { return dir_ + "/c/" + relative; }

  std::string dir_;
  std::map<std::string, std::string> env_;
};

} // namespace cvfb::clitest
