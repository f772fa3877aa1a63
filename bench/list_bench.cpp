// `cvfbedit list` of an area of 32,767 files into a file, against `cat` of the base's two files
// into a file: the least any listing must do is read both. Both are whole processes started the
// same way in the same run; the medians of several alternating runs are compared.
//
// Usage: list_bench [path of cvfbedit]   (default: cvfbedit beside this program)
// Not a test: it prints, it asserts nothing.
#include "dos/scratch_dir.h"
#include "filebase/records.h"
#include "tools/sample_board.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace cvfb;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 32767;
constexpr int kRepetitions = 9;

std::string Name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%07d.ZIP", i);
  return name;
}

// Area 1 of the sample board with kFiles records, each with a description and extended lines.
void WriteBigBase(const std::string &dataDir) {
  std::ofstream index(dataDir + "/1.idx", std::ios::binary | std::ios::trunc);
  std::ofstream info(dataDir + "/1.cvn", std::ios::binary | std::ios::trunc);
  const filebase::FileBaseHeader header{};
  info.write(reinterpret_cast<const char *>(&header), sizeof header);
  for (int i = 0; i < kFiles; ++i) {
    const auto idx = filebase::NewFileIndexRecord(Name(i), i + 1);
    auto record = filebase::NewFileInfoRecord("Bench Uploader", "12/24/2026", 1000 + i);
    record.description.setClearingRest("A file of the benchmark, number " + std::to_string(i));
    record.extendedLines[0].setClearingRest("Its first extended line");
    index.write(reinterpret_cast<const char *>(&idx), sizeof idx);
    info.write(reinterpret_cast<const char *>(&record), sizeof record);
  }
}

// Seconds from the spawn to the exit of `argv`, its stdout into `outPath`.
double TimeProcess(std::vector<std::string> argv, const std::vector<std::string> &env,
                   const std::string &outPath) {
  std::vector<char *> args, vars;
  for (std::string &a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> envCopy = env;
  for (std::string &e : envCopy)
    vars.push_back(e.data());
  vars.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), vars.data()) != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  const std::string editor =
      argc > 1 ? argv[1] : (fs::path(argv[0]).parent_path() / "cvfbedit").string();
  bbsdata::ScratchDir scratch;
  std::string error;
  if (!bbsdata::MakeSampleBoard(scratch.str(), true, error)) {
    std::fprintf(stderr, "list_bench: %s\n", error.c_str());
    return 1;
  }
  const std::string dataDir = scratch.str() + "/c/BBS/DATA";
  WriteBigBase(dataDir);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  for (const auto &[name, value] : bbsdata::SampleBoardEnvironment(scratch.str()))
    env.push_back(name + "=" + value);
  const std::string out = scratch.str() + "/out";
  std::vector<double> text, json, cat;
  for (int r = 0; r < kRepetitions; ++r) {
    text.push_back(TimeProcess({editor, "list", "1"}, env, out));
    json.push_back(TimeProcess({editor, "--json", "list", "1", "--long"}, env, out));
    cat.push_back(TimeProcess({"/bin/cat", dataDir + "/1.idx", dataDir + "/1.cvn"}, env, out));
  }
  for (const auto *runs : {&text, &json, &cat}) {
    if (std::find(runs->begin(), runs->end(), -1.0) != runs->end()) {
      std::fprintf(stderr, "list_bench: a run failed\n");
      return 1;
    }
  }
  const double c = Median(cat);
  std::printf("list of 32,767 files to a file  %.4f s   cat of the base's two files  %.4f s   "
              "ratio %.2f\n",
              Median(text), c, Median(text) / c);
  std::printf("list --json --long of 32,767 files  %.4f s   cat of the base's two files  %.4f s   "
              "ratio %.2f\n",
              Median(json), c, Median(json) / c);
  return 0;
}
