// Measures packing and adding files against what the same work costs the host's own tools, on a
// board like a real one: every host directory and data file is spelt in another case than the
// board's DOS paths (so every lookup of a name as the board spells it misses its exact spelling),
// and the data directory holds the bases of 200 areas. Prints each figure beside its baseline
// from the same run, as a ratio:
//   - a pack of 32,000 records beside `cp` of the base's two files plus a stat of every file in
//     the area's directory;
//   - adding 2,005 files (2,000 x 16 KiB + 5 x 20 MiB) through the plain function and through
//     the add-files dialog (headless toolkit, keys scripted) beside `cp` of the same files,
//     medians of five, each ratio the median of the five repetitions' own ratios; and 500 and
//     8,000 files of 16 KiB through the function, in the same repetitions, so that a cost per
//     file that grows with the run shows; and the processor time (user and system, every thread)
//     of the function beside cp's, since the add copies on a second thread;
//   - the system calls per added file, counted by strace -f -c as the difference between a run
//     of 400 and a run of 200 files, beside the same count for `cp`.
// Not a test: the numbers depend on the machine.
//
// Usage: file_ops_bench                         (the whole benchmark)
//        file_ops_bench add-only <root> <n>     (used by the benchmark itself under strace)
//        file_ops_bench dialog-only <root> <n>  (the same through the dialog)
//        file_ops_bench board <root> <small> <large>  (a board with sources, for a profiler)
//        file_ops_bench add <repetitions>       (only the figures of adding 2,005 files)
#include "bbsdata/area_record.h"
#include "bbsdata/board.h"
#include "bench_support.h"
#include "dos/dos.h"
#include "dos/scratch_dir.h"
#include "filebase/records.h"
#include "maintenance/add_files.h"
#include "maintenance/pack.h"
#include "screens/add_files_dialog.h"
#include "tui/headless_backend.h"
#include "tui/keys.h"
#include "tui/toolkit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using namespace cvfb;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace cvfb::bench;

constexpr int kAreas = 201; // area 1 packed, area 2 added to, 199 more in the data directory
constexpr int kBaseRecords = 32000;
constexpr int kFilesPresent = 29000;
constexpr int kRepetitions = 5;
constexpr std::size_t kSmallFile = 16 * 1024;
constexpr std::size_t kLargeFile = 20 * 1024 * 1024;

// The host spellings: none is the spelling of the board's DOS paths.
const char *const kDataHost = "Bbs/Data";
const char *const kPackAreaHost = "Bbs/Files/Pack";
const char *const kAddAreaHost = "Bbs/Files/New";
const char *const kSourceHost = "Upload";

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string HostName(int i) { return "Fi" + std::to_string(i) + ".Zip"; }
std::string IndexName(int i) { return "FI" + std::to_string(i) + ".ZIP"; }
std::string SourceName(int i) { return "New" + std::to_string(i) + ".Dat"; }
std::string DosSourceName(int i) { return "NEW" + std::to_string(i) + ".DAT"; }

std::string EmptyInfoFile() {
  std::string info;
  Append(info, filebase::FileBaseHeader{});
  return info;
}

std::string AreaRecords() {
  std::string areas;
  for (int area = 1; area <= kAreas; ++area) {
    bbsdata::AreaRecord record{};
    record.areaName.set("Area " + std::to_string(area));
    const std::string areaDir = area == 1   ? std::string("PACK")
                                : area == 2 ? std::string("NEW")
                                            : "A" + std::to_string(area);
    record.filePath.set("C:\\BBS\\FILES\\" + areaDir + "\\");
    Append(areas, record);
  }
  return areas;
}

// The board's files under `root` (drive C). Only the pack's base is large.
void MakeBoard(const fs::path &root) {
  for (const char *dir :
       {kDataHost, kPackAreaHost, kAddAreaHost, kSourceHost, "CpBase", "CpFiles"}) {
    fs::create_directories(root / dir);
  }
  for (int area = 2; area <= kAreas; ++area) {
    WriteFile(root / kDataHost / (std::to_string(area) + ".IDX"), "");
    WriteFile(root / kDataHost / (std::to_string(area) + ".CVN"), EmptyInfoFile());
  }
  WriteFile(root / kDataHost / "UDSTAT.CVN", AreaRecords());
}

// Writes back what the machine holds unwritten, untimed, so that no run pays for the one before.
void Settle() { ::sync(); }

void WritePackBase(const fs::path &root) {
  std::string index, info = EmptyInfoFile();
  for (int i = 0; i < kBaseRecords; ++i) {
    Append(index, filebase::NewFileIndexRecord(IndexName(i), i + 1));
    Append(info, filebase::NewFileInfoRecord("Bench User", "01/01/2000", 1000 + i));
  }
  WriteFile(root / kDataHost / "1.IDX", index);
  WriteFile(root / kDataHost / "1.CVN", info);
  WriteFile(root / kDataHost / "UDSTAT.CVN", AreaRecords());
  Settle();
}

void WritePackArea(const fs::path &root) {
  for (int i = 0; i < kFilesPresent; ++i) {
    WriteFile(root / kPackAreaHost / HostName(i),
              std::string(static_cast<std::size_t>(i % 3000), 'f'));
  }
}

// A board as the editor sees it after start-up, area `area` working.
struct BenchBoard {
  explicit BenchBoard(const fs::path &root, int area)
      : dos(dos::EnvironmentFromMap({{"CV_DRIVE_C", root.string()}})), board(dos) {
    board.config.byteValues[3] = kAreas;
    board.config.dirs[2] = "C:\\BBS\\DATA\\";
    bbsdata::SelectWorkingArea(dos, board.config, static_cast<uint8_t>(area), board.working);
  }
  dos::Dos dos;
  bbsdata::Board board;
};

// Area 2 as it was before any file was added to it.
void EmptyAddArea(const fs::path &root) {
  for (const fs::path &dir : {root / kAddAreaHost, root / "CpFiles"}) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  WriteFile(root / kDataHost / "2.IDX", "");
  WriteFile(root / kDataHost / "2.CVN", EmptyInfoFile());
  WriteFile(root / kDataHost / "UDSTAT.CVN", AreaRecords());
  Settle();
}

// `small` files of 16 KiB and `large` of 20 MiB in the source directory; their DOS names.
std::vector<std::string> WriteSources(const fs::path &root, int small, int large) {
  fs::remove_all(root / kSourceHost);
  fs::create_directories(root / kSourceHost);
  std::vector<std::string> names;
  const std::string smallBytes(kSmallFile, 's');
  const std::string largeBytes(kLargeFile, 'L');
  for (int i = 0; i < small + large; ++i) {
    WriteFile(root / kSourceHost / SourceName(i), i < small ? smallBytes : largeBytes);
    names.push_back(DosSourceName(i));
  }
  return names;
}

maintenance::AddRequest Request(std::vector<std::string> names) {
  maintenance::AddRequest request;
  request.sourceDir = "C:\\UPLOAD\\";
  request.names = std::move(names);
  request.uploaderName = "Bench User";
  request.dateText = "01/01/2000";
  return request;
}

// User and system time of this process's threads (RUSAGE_SELF) or of its waited-for children.
double CpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double TimeAddFunction(const fs::path &root, const std::vector<std::string> &names,
                       double *cpu = nullptr) {
  EmptyAddArea(root);
  BenchBoard b(root, 2);
  const maintenance::AddRequest request = Request(names);
  const double cpuBefore = CpuSeconds(RUSAGE_SELF);
  const Clock::time_point start = Clock::now();
  const maintenance::AddReport report = maintenance::CopyAndRegisterFiles(b.board, request);
  const double seconds = SecondsSince(start);
  if (cpu) {
    *cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
  }
  if (report.filesAdded != static_cast<int>(names.size())) {
    std::printf("add: only %d of %zu files registered\n", report.filesAdded, names.size());
  }
  return seconds;
}

// The keys of the menu operation as the operator runs it: the source typed, every file tagged,
// F10, No to erasing.
void ScriptDialog(tui::HeadlessBackend &backend) {
  backend.text("C:\\UPLOAD").key(tui::kKeyEnter).key(tui::kKeyAltT).key(tui::kKeyF10);
  backend.keys({tui::kKeyTab, tui::kKeyEnter});
}

// The dialog from the prompt to the return to the menu, list and hold window included.
double TimeAddDialog(const fs::path &root, std::size_t count) {
  EmptyAddArea(root);
  BenchBoard b(root, 2);
  tui::HeadlessBackend backend;
  ScriptDialog(backend);
  tui::Toolkit tk(backend);
  const int presentsBefore = backend.presents();
  const Clock::time_point start = Clock::now();
  screens::AddFilesToBase(b.board, tk);
  const double seconds = SecondsSince(start);
  const auto added = fs::file_size(root / kDataHost / "2.IDX") / sizeof(filebase::FileIndexRecord);
  if (added != count) {
    std::printf("add dialog: only %zu of %zu files registered\n", static_cast<std::size_t>(added),
                count);
  }
  std::printf("add dialog: %d screen redraws for %zu files in %.3f s\n",
              backend.presents() - presentsBefore, count, seconds);
  return seconds;
}

std::vector<std::string> CpArguments(const fs::path &root, std::size_t count) {
  std::vector<std::string> args = {"cp", "--"};
  for (std::size_t i = 0; i < count; ++i) {
    args.push_back((root / kSourceHost / SourceName(static_cast<int>(i))).string());
  }
  args.push_back((root / "CpFiles").string());
  return args;
}

double TimeCopyFiles(const fs::path &root, std::size_t count, double *cpu = nullptr) {
  EmptyAddArea(root);
  const std::vector<std::string> args = CpArguments(root, count);
  const double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
  const Clock::time_point start = Clock::now();
  Run(args);
  const double seconds = SecondsSince(start);
  if (cpu) {
    *cpu = CpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
  }
  return seconds;
}

// `ratio` is given apart from the two figures: the median of the ratios of each repetition,
// which a change in the machine's load between repetitions moves less than it moves either median.
void PrintRatio(const std::string &what, double ours, const std::string &theirs, double reference,
                double ratio) {
  std::printf("%-44s %8.3f s   %-44s %8.3f s   ratio %.2f\n", what.c_str(), ours, theirs.c_str(),
              reference, ratio);
}

void PrintRatio(const std::string &what, double ours, const std::string &theirs, double reference) {
  PrintRatio(what, ours, theirs, reference, reference > 0 ? ours / reference : 0.0);
}

// The times of one kind of run, one per repetition.
struct Runs {
  std::vector<double> seconds;
  double median() const { return Median(seconds); }
  // The median over the repetitions of this run's time divided by `baseline`'s in the same one.
  double ratioTo(const Runs &baseline) const {
    std::vector<double> ratios;
    for (std::size_t r = 0; r < seconds.size() && r < baseline.seconds.size(); ++r) {
      ratios.push_back(baseline.seconds[r] > 0 ? seconds[r] / baseline.seconds[r] : 0.0);
    }
    return ratios.empty() ? 0.0 : Median(ratios);
  }
};

void PrintRatio(const std::string &what, const Runs &ours, const std::string &theirs,
                const Runs &reference) {
  PrintRatio(what, ours.median(), theirs, reference.median(), ours.ratioTo(reference));
}

struct AddTimes {
  Runs cp, function, dialog;
  Runs cpCpu, functionCpu; // the processor time behind cp and function, all threads counted
};

// Five repetitions, the runs of each one after the other so that whatever the machine does
// meanwhile falls on all of them alike. The mixed files go through the function and the dialog;
// the first `few` of the `many` small files and then all of them go through the function, in the
// same repetition, so that their two ratios to cp are measured under the same conditions.
AddTimes TimeMixedAdds(const fs::path &root, int repetitions = kRepetitions) {
  const std::vector<std::string> names = WriteSources(root, 2000, 5);
  AddTimes t;
  TimeCopyFiles(root, names.size()); // warms the page cache with the sources
  for (int r = 0; r < repetitions; ++r) {
    double cpCpu = 0, functionCpu = 0;
    t.cp.seconds.push_back(TimeCopyFiles(root, names.size(), &cpCpu));
    t.function.seconds.push_back(TimeAddFunction(root, names, &functionCpu));
    t.cpCpu.seconds.push_back(cpCpu);
    t.functionCpu.seconds.push_back(functionCpu);
    t.dialog.seconds.push_back(TimeAddDialog(root, names.size()));
  }
  return t;
}

std::pair<AddTimes, AddTimes> TimeFewAndManyAdds(const fs::path &root, std::size_t few,
                                                 std::size_t many) {
  const std::vector<std::string> names = WriteSources(root, static_cast<int>(many), 0);
  const std::vector<std::string> fewNames(names.begin(),
                                          names.begin() + static_cast<std::ptrdiff_t>(few));
  AddTimes f, m;
  TimeCopyFiles(root, names.size());
  for (int r = 0; r < kRepetitions; ++r) {
    f.cp.seconds.push_back(TimeCopyFiles(root, few));
    f.function.seconds.push_back(TimeAddFunction(root, fewNames));
    m.cp.seconds.push_back(TimeCopyFiles(root, many));
    m.function.seconds.push_back(TimeAddFunction(root, names));
  }
  return {f, m};
}

double TimePack(const fs::path &root) {
  BenchBoard b(root, 1);
  const Clock::time_point start = Clock::now();
  const maintenance::PackReport report = maintenance::PackFileBase(b.board);
  const double seconds = SecondsSince(start);
  std::printf("pack: kept %lld of %d records (%s)\n", static_cast<long long>(report.keptRecords),
              kBaseRecords, report.replaced ? "replaced" : "FAILED");
  return seconds;
}

double TimeCopyAndStat(const fs::path &root) {
  const Clock::time_point start = Clock::now();
  Run({"cp", (root / kDataHost / "1.IDX").string(), (root / kDataHost / "1.CVN").string(),
       (root / "CpBase").string()});
  for (const auto &entry : fs::directory_iterator(root / kPackAreaHost)) {
    struct stat st;
    ::stat(entry.path().c_str(), &st);
  }
  return SecondsSince(start);
}

// The system calls strace counts for a program, all its processes together; -1 without strace.
long CountSyscalls(const fs::path &root, std::vector<std::string> args) {
  const std::string out = (root / "strace.out").string();
  std::vector<std::string> traced = {"strace", "-f", "-c", "-o", out, "--"};
  traced.insert(traced.end(), args.begin(), args.end());
  if (!Run(traced)) {
    return -1;
  }
  std::ifstream in(out);
  std::string line, total;
  while (std::getline(in, line)) {
    if (line.find(" total") != std::string::npos) {
      total = line;
    }
  }
  // "100.00    0.012345           3      4321        12 total": the calls are the fourth column.
  std::istringstream fields(total);
  std::string percent, seconds, usecs;
  long calls = -1;
  fields >> percent >> seconds >> usecs >> calls;
  return calls;
}

void PrintSyscallsPerFile(const fs::path &root, const std::string &self) {
  constexpr int kFew = 200, kMore = 400;
  WriteSources(root, kMore, 0);
  long ours[2], cp[2];
  for (int k = 0; k < 2; ++k) {
    const int n = k == 0 ? kFew : kMore;
    EmptyAddArea(root);
    ours[k] = CountSyscalls(root, {self, "add-only", root.string(), std::to_string(n)});
    EmptyAddArea(root);
    cp[k] = CountSyscalls(root, CpArguments(root, static_cast<std::size_t>(n)));
  }
  if (ours[0] < 0 || cp[0] < 0) {
    std::printf("system calls per added file: not counted (strace did not run)\n");
    return;
  }
  const double oursPerFile = static_cast<double>(ours[1] - ours[0]) / (kMore - kFew);
  const double cpPerFile = static_cast<double>(cp[1] - cp[0]) / (kMore - kFew);
  std::printf("system calls: add %ld for %d files, %ld for %d; cp %ld and %ld\n", ours[0], kFew,
              ours[1], kMore, cp[0], cp[1]);
  std::printf("%-44s %8.1f calls   %-44s %8.1f calls   ratio %.2f\n", "system calls per added file",
              oursPerFile, "the same for cp of the file", cpPerFile,
              cpPerFile > 0 ? oursPerFile / cpPerFile : 0.0);
}

// The add alone, on a board MakeBoard made and sources WriteSources wrote, for strace.
int AddOnly(const fs::path &root, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(DosSourceName(i));
  }
  BenchBoard b(root, 2);
  const maintenance::AddReport report = maintenance::CopyAndRegisterFiles(b.board, Request(names));
  return report.filesAdded == count ? 0 : 1;
}

// The same through the dialog, for strace and perf.
int DialogOnly(const fs::path &root, int count) {
  BenchBoard b(root, 2);
  tui::HeadlessBackend backend;
  ScriptDialog(backend);
  tui::Toolkit tk(backend);
  screens::AddFilesToBase(b.board, tk);
  const auto added = fs::file_size(root / kDataHost / "2.IDX") / sizeof(filebase::FileIndexRecord);
  return added == static_cast<std::size_t>(count) ? 0 : 1;
}

std::string SelfPath(const char *argv0) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(argv0) : self.string();
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::string(argv[1]) == "add-only") {
    return AddOnly(argv[2], std::atoi(argv[3]));
  }
  if (argc == 5 && std::string(argv[1]) == "board") {
    MakeBoard(argv[2]);
    WriteSources(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    EmptyAddArea(argv[2]);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "dialog-only") {
    return DialogOnly(argv[2], std::atoi(argv[3]));
  }
  bbsdata::ScratchDir scratch;
  if (!scratch.ok()) {
    std::fprintf(stderr, "no scratch directory\n");
    return 1;
  }
  const fs::path root = scratch.path();
  MakeBoard(root);
  if (argc == 3 && std::string(argv[1]) == "add") {
    const AddTimes mixed = TimeMixedAdds(root, std::max(1, std::atoi(argv[2])));
    PrintRatio("adding 2,005 files, function", mixed.function, "cp of the same files", mixed.cp);
    PrintRatio("adding 2,005 files, function, CPU time", mixed.functionCpu,
               "cp of the same files, CPU time", mixed.cpCpu);
    return 0;
  }
  std::printf("board: host directories in mixed case, %d areas' bases in the data directory\n",
              kAreas);

  WritePackArea(root);
  WritePackBase(root);
  TimeCopyAndStat(root); // both read the same files from the page cache: an untimed run warms it
  std::vector<double> copyAndStat, pack;
  for (int r = 0; r < kRepetitions; ++r) {
    WritePackBase(root);
    copyAndStat.push_back(TimeCopyAndStat(root));
    Settle();
    pack.push_back(TimePack(root));
  }
  PrintRatio("pack of 32,000 records", Median(pack), "cp of the base + stat of each file",
             Median(copyAndStat));
  fs::remove_all(root / kPackAreaHost);

  const AddTimes mixed = TimeMixedAdds(root);
  PrintRatio("adding 2,005 files, function", mixed.function, "cp of the same files", mixed.cp);
  PrintRatio("adding 2,005 files, dialog", mixed.dialog, "cp of the same files", mixed.cp);
  PrintRatio("adding 2,005 files, function, CPU time", mixed.functionCpu,
             "cp of the same files, CPU time", mixed.cpCpu);
  const auto [few, many] = TimeFewAndManyAdds(root, 500, 8000);
  PrintRatio("adding 500 files of 16 KiB", few.function, "cp of the same files", few.cp);
  PrintRatio("adding 8,000 files of 16 KiB", many.function, "cp of the same files", many.cp);
  const double fewRatio = few.function.ratioTo(few.cp);
  const double manyRatio = many.function.ratioTo(many.cp);
  std::printf("%-44s %8.2f x   %-44s %8.2f x   ratio %.2f\n", "adding 8,000 files, ratio to cp",
              manyRatio, "adding 500 files, ratio to cp", fewRatio,
              fewRatio > 0 ? manyRatio / fewRatio : 0.0);

  PrintSyscallsPerFile(root, SelfPath(argv[0]));
  return 0;
}
