// Measures packing and adding files against what the same work costs the host's own tools: a
// pack beside `cp` of the base's two files plus a stat of every file in the area's directory,
// and adding files beside `cp` of the same files. Prints each as a ratio. Not a test: the
// numbers depend on the machine.
#include "bbsdata/area_record.h"
#include "bbsdata/board.h"
#include "dos/scratch_dir.h"
#include "dos/dos.h"
#include "filebase/add_files.h"
#include "filebase/pack.h"
#include "filebase/records.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

using namespace cvfb;
using Clock = std::chrono::steady_clock;

constexpr int kBaseRecords = 32000;
constexpr int kFilesPresent = 29000;
constexpr int kFilesAdded = 2000;
constexpr std::size_t kAddedFileSize = 48 * 1024;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename Record> void Append(std::string &bytes, const Record &record) {
  bytes.append(reinterpret_cast<const char *>(&record), sizeof record);
}

void WriteFile(const std::filesystem::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program without a shell and waits for it; false unless it exits with 0.
bool Run(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &arg : args) {
    argv.push_back(const_cast<char *>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Mixed-case host names, so that no name is spelt as the index spells it.
std::string HostName(int i) { return "Fi" + std::to_string(i) + ".Zip"; }
std::string IndexName(int i) { return "FI" + std::to_string(i) + ".ZIP"; }

struct BenchBoard {
  bbsdata::ScratchDir scratch;
  dos::Dos dos{dos::EnvironmentFromMap({{"CV_DRIVE_C", scratch.str()}})};
  bbsdata::Board board{dos};

  BenchBoard() {
    for (const char *dir : {"DATA", "FILES", "SOURCE", "CPBASE", "CPFILES"}) {
      std::filesystem::create_directories(scratch.path() / dir);
    }
    board.config.byteValues[3] = 1;
    board.config.dirs[2] = "C:\\DATA\\";
    bbsdata::AreaRecord record{};
    record.areaName.set("Bench");
    record.filePath.set("C:\\FILES\\");
    std::string bytes;
    Append(bytes, record);
    WriteFile(scratch.path() / "DATA" / "udstat.cvn", bytes);
    bbsdata::SelectWorkingArea(dos, board.config, 1, board.working);
  }

  std::filesystem::path at(const std::string &relative) const { return scratch.path() / relative; }
};

void WriteBase(BenchBoard &b) {
  std::string index, info;
  Append(info, filebase::FileBaseHeader{});
  for (int i = 0; i < kBaseRecords; ++i) {
    Append(index, filebase::NewFileIndexRecord(IndexName(i), i + 1));
    Append(info, filebase::NewFileInfoRecord("Bench User", "01/01/2000", 1000 + i));
  }
  WriteFile(b.at("DATA/1.idx"), index);
  WriteFile(b.at("DATA/1.cvn"), info);
  for (int i = 0; i < kFilesPresent; ++i) {
    WriteFile(b.at("FILES/" + HostName(i)), std::string(static_cast<std::size_t>(i % 3000), 'f'));
  }
}

double TimePack(BenchBoard &b) {
  const Clock::time_point start = Clock::now();
  const filebase::PackReport report = filebase::PackFileBase(b.board);
  const double seconds = SecondsSince(start);
  std::printf("pack: kept %lld of %d records (%s)\n", static_cast<long long>(report.keptRecords),
              kBaseRecords, report.replaced ? "replaced" : "FAILED");
  return seconds;
}

double TimeCopyAndStat(BenchBoard &b) {
  const Clock::time_point start = Clock::now();
  Run({"cp", b.at("DATA/1.idx").string(), b.at("DATA/1.cvn").string(), b.at("CPBASE").string()});
  for (const auto &entry : std::filesystem::directory_iterator(b.at("FILES"))) {
    struct stat st;
    ::stat(entry.path().c_str(), &st);
  }
  return SecondsSince(start);
}

std::vector<std::string> WriteSources(BenchBoard &b) {
  std::vector<std::string> names;
  const std::string contents(kAddedFileSize, 'a');
  for (int i = 0; i < kFilesAdded; ++i) {
    names.push_back("NEW" + std::to_string(i) + ".DAT");
    WriteFile(b.at("SOURCE/" + names.back()), contents);
  }
  return names;
}

double TimeAdd(BenchBoard &b, const std::vector<std::string> &names) {
  filebase::AddRequest request;
  request.sourceDir = "C:\\SOURCE\\";
  request.names = names;
  request.uploaderName = "Bench User";
  request.dateText = "01/01/2000";
  const Clock::time_point start = Clock::now();
  const filebase::AddReport report = filebase::CopyAndRegisterFiles(b.board, request);
  const double seconds = SecondsSince(start);
  std::printf("add: %d of %d files registered\n", report.filesAdded, kFilesAdded);
  return seconds;
}

double TimeCopyFiles(BenchBoard &b, const std::vector<std::string> &names) {
  std::vector<std::string> args = {"cp", "--"};
  for (const std::string &name : names) {
    args.push_back(b.at("SOURCE/" + name).string());
  }
  args.push_back(b.at("CPFILES").string());
  const Clock::time_point start = Clock::now();
  Run(args);
  return SecondsSince(start);
}

void PrintRatio(const char *what, double ours, const char *theirs, double reference) {
  std::printf("%-34s %8.3f s   %-34s %8.3f s   ratio %.2f\n", what, ours, theirs, reference,
              reference > 0 ? ours / reference : 0.0);
}

} // namespace

int main() {
  BenchBoard b;
  if (!b.scratch.ok()) {
    std::fprintf(stderr, "no scratch directory\n");
    return 1;
  }
  WriteBase(b);
  // Both runs read the same files from the page cache: one untimed listing warms it.
  TimeCopyAndStat(b);
  const double copyAndStat = TimeCopyAndStat(b);
  const double pack = TimePack(b);
  PrintRatio("pack of 32,000 records", pack, "cp of the base + stat of each file", copyAndStat);

  const std::vector<std::string> names = WriteSources(b);
  const double copy = TimeCopyFiles(b, names);
  const double add = TimeAdd(b, names);
  PrintRatio("adding 2,000 files", add, "cp of the same files", copy);
  return 0;
}
