// Runs the built program as a sysop's shell would, and snapshots a board's files, for the tests
// of the batch commands.
#pragma once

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

} // namespace cvfb::clitest
