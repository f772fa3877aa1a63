// Measures the record commands that rewrite or read a whole base, against what the same work
// costs at the least, on a base of 32,000 records whose files are all in the area's directory:
//   - a sort of 32,000 records by name (the base in another order) beside the pack's floor, `cp`
//     of the base's two files plus a stat of every file in the area's directory (a sort, like a
//     pack, reads and writes both files and measures every file it keeps, for the totals), and
//     beside a pack of the same base;
//   - an import of a FILES.BBS of 32,000 lines (each file's description and one continuation
//     line, every record still "None.") beside reading it: the list read and parsed, and the
//     base read whole, the least an import must read; with its history entry and without.
// Each figure is the median of five runs (an import's, of eleven); each ratio is printed beside
// it, an import's as the median of the ratios of an import and a reading timed one after the
// other. Not a test: the numbers depend on the machine.
#include "bbsdata/area_record.h"
#include "bbsdata/board.h"
#include "bench_support.h"
#include "dos/dos.h"
#include "dos/scratch_dir.h"
#include "filebase/base_reader.h"
#include "filebase/records.h"
#include "maintenance/description_list.h"
#include "maintenance/import_list.h"
#include "maintenance/pack.h"
#include "maintenance/remove_records.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace cvfb;
namespace fs = std::filesystem;
using namespace cvfb::bench;

constexpr int kRecords = 32000;
constexpr int kRepetitions = 5;
constexpr int kImportRepetitions = 11; // an import and its reading take tens of milliseconds
const char *const kDataHost = "BBS/DATA";
const char *const kAreaHost = "BBS/FILES/AREA";

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A figure, its baseline and `ratio`, as one line of the output.
void PrintLine(const std::string &what, double ours, const std::string &theirs, double reference,
               double ratio) {
  std::printf("%-44s %8.3f s   %-44s %8.3f s   ratio %.2f\n", what.c_str(), ours, theirs.c_str(),
              reference, ratio);
}

void PrintRatio(const std::string &what, double ours, const std::string &theirs, double reference) {
  PrintLine(what, ours, theirs, reference, reference > 0 ? ours / reference : 0.0);
}

// The names in an order no sort leaves as it is: a fixed shuffle.
std::string NameOf(int i) { return "F" + std::to_string((i * 7919) % kRecords) + ".ZIP"; }

void MakeBoard(const fs::path &root) {
  fs::create_directories(root / kDataHost);
  fs::create_directories(root / kAreaHost);
  fs::create_directories(root / "CpBase");
  bbsdata::AreaRecord record{};
  record.areaName.set("Bench");
  record.filePath.set("C:\\BBS\\FILES\\AREA\\");
  std::string areas;
  Append(areas, record);
  WriteFile(root / kDataHost / "udstat.cvn", areas);
  for (int i = 0; i < kRecords; ++i)
    WriteFile(root / kAreaHost / NameOf(i), std::string(static_cast<std::size_t>(i % 2000), 'f'));
}

void WriteBase(const fs::path &root) {
  std::string index, info;
  Append(info, filebase::FileBaseHeader{});
  for (int i = 0; i < kRecords; ++i) {
    Append(index, filebase::NewFileIndexRecord(NameOf(i), i + 1));
    Append(info, filebase::NewFileInfoRecord("Bench User", "01/01/2000", i % 2000));
  }
  WriteFile(root / kDataHost / "1.idx", index);
  WriteFile(root / kDataHost / "1.cvn", info);
  fs::remove(root / kDataHost / "1.history");
  ::sync();
}

std::string ListText() {
  std::string list;
  for (int i = 0; i < kRecords; ++i)
    list += NameOf(i) + "  A description of file number " + std::to_string(i) +
            "\r\n             | and its second line\r\n";
  return list;
}

struct BenchBoard {
  explicit BenchBoard(const fs::path &root)
      : dos(dos::EnvironmentFromMap({{"CV_DRIVE_C", root.string()}})), board(dos) {
    board.config.byteValues[3] = 1;
    board.config.dirs[2] = "C:\\BBS\\DATA\\";
    bbsdata::SelectWorkingArea(dos, board.config, 1, board.working);
  }
  dos::Dos dos;
  bbsdata::Board board;
};

double TimeCopyAndStat(const fs::path &root) {
  const Clock::time_point start = Clock::now();
  Run({"cp", (root / kDataHost / "1.idx").string(), (root / kDataHost / "1.cvn").string(),
       (root / "CpBase").string()});
  for (const auto &entry : fs::directory_iterator(root / kAreaHost)) {
    struct stat st;
    ::stat(entry.path().c_str(), &st);
  }
  return SecondsSince(start);
}

double TimePack(const fs::path &root) {
  BenchBoard b(root);
  const Clock::time_point start = Clock::now();
  const maintenance::PackReport report = maintenance::PackFileBase(b.board);
  const double seconds = SecondsSince(start);
  if (!report.replaced)
    std::printf("pack FAILED\n");
  return seconds;
}

double TimeSort(const fs::path &root, bool withHistory) {
  BenchBoard b(root);
  maintenance::SortRequest request;
  request.key = maintenance::SortKey::kName;
  if (withHistory)
    request.rewrite.history = maintenance::AreaHistoryWriter(b.dos, "C:\\BBS\\DATA\\", "bench");
  const Clock::time_point start = Clock::now();
  const maintenance::SortReport report =
      maintenance::SortBase(b.dos, "C:\\BBS\\DATA\\", b.board.working, request);
  const double seconds = SecondsSince(start);
  if (!report.done())
    std::printf("sort FAILED\n");
  return seconds;
}

// What an import must read at the least: the list, parsed, and the whole base.
double TimeReading(const fs::path &root, const fs::path &list) {
  BenchBoard b(root);
  const Clock::time_point start = Clock::now();
  const std::string bytes = ReadFile(list);
  const maintenance::DescriptionList parsed =
      maintenance::ParseDescriptionList(bytes, maintenance::ListFormat::kFilesBbs);
  int64_t described = 0;
  filebase::ReadBase(b.dos, "C:\\BBS\\DATA\\", 1, [&](const filebase::BaseEntry &entry) {
    described += entry.info != nullptr;
    return true;
  });
  const double seconds = SecondsSince(start);
  if (parsed.entries.size() != static_cast<std::size_t>(kRecords) || described != kRecords)
    std::printf("reading FAILED\n");
  return seconds;
}

double TimeImport(const fs::path &root, const fs::path &list, bool withHistory) {
  BenchBoard b(root);
  const Clock::time_point start = Clock::now();
  maintenance::ImportRequest request;
  request.list = ReadFile(list);
  request.format = maintenance::ListFormat::kFilesBbs;
  if (withHistory)
    request.history = maintenance::AreaHistoryWriter(b.dos, "C:\\BBS\\DATA\\", "bench");
  const maintenance::ImportReport report =
      maintenance::ImportList(b.dos, "C:\\BBS\\DATA\\", b.board.working, request);
  const double seconds = SecondsSince(start);
  if (report.count(maintenance::ImportOutcome::kSet) != static_cast<std::size_t>(kRecords))
    std::printf("import FAILED: %zu set\n", report.count(maintenance::ImportOutcome::kSet));
  return seconds;
}

} // namespace

int main(int argc, char **argv) {
  bbsdata::ScratchDir scratch;
  if (!scratch.ok()) {
    std::fprintf(stderr, "no scratch directory\n");
    return 1;
  }
  const fs::path root = scratch.path();
  MakeBoard(root);
  WriteBase(root);
  // `record_commands_bench sort-only` (or `sort-history-only`): twenty sorts without (or
  // with) their history entry and nothing else, for a profiler.
  if (argc == 2 &&
      (std::string(argv[1]) == "sort-only" || std::string(argv[1]) == "sort-history-only")) {
    const bool withHistory = std::string(argv[1]) == "sort-history-only";
    for (int r = 0; r < 20; ++r) {
      WriteBase(root);
      std::printf("%.3f s\n", TimeSort(root, withHistory));
    }
    return 0;
  }
  // `record_commands_bench import-only` (or `import-history-only`): twenty imports without
  // (or with) their history entry, for a profiler.
  if (argc == 2 &&
      (std::string(argv[1]) == "import-only" || std::string(argv[1]) == "import-history-only")) {
    const bool withHistory = std::string(argv[1]) == "import-history-only";
    const fs::path list = root / "FILES.BBS";
    WriteFile(list, ListText());
    for (int r = 0; r < 20; ++r) {
      WriteBase(root);
      std::printf("%.4f s\n", TimeImport(root, list, withHistory));
    }
    return 0;
  }
  TimeCopyAndStat(root); // an untimed run warms the page cache for both
  std::vector<double> floor, pack, sort, sortHistory;
  for (int r = 0; r < kRepetitions; ++r) {
    WriteBase(root);
    floor.push_back(TimeCopyAndStat(root));
    WriteBase(root);
    pack.push_back(TimePack(root));
    WriteBase(root);
    sort.push_back(TimeSort(root, false));
    WriteBase(root);
    sortHistory.push_back(TimeSort(root, true));
  }
  PrintRatio("sort of 32,000 records", Median(sort), "cp of the base + stat of each file",
             Median(floor));
  PrintRatio("sort of 32,000 records, with history", Median(sortHistory),
             "cp of the base + stat of each file", Median(floor));
  PrintRatio("sort of 32,000 records", Median(sort), "pack of the same base", Median(pack));

  const fs::path list = root / "FILES.BBS";
  WriteFile(list, ListText());
  // Each import is timed right after its own reading: the machine's speed drifts from run to
  // run, and a pair timed together shares it. The ratio printed is the median of the pairs'.
  std::vector<double> reading, import, importHistory, importRatios, historyRatios;
  for (int r = 0; r < kImportRepetitions; ++r) {
    for (const bool withHistory : {false, true}) {
      WriteBase(root);
      const double read = TimeReading(root, list);
      const double imported = TimeImport(root, list, withHistory);
      reading.push_back(read);
      (withHistory ? importHistory : import).push_back(imported);
      (withHistory ? historyRatios : importRatios).push_back(imported / read);
    }
  }
  PrintLine("import of a 32,000-line list", Median(import), "reading the list and the base",
            Median(reading), Median(importRatios));
  PrintLine("import of a 32,000-line list, with history", Median(importHistory),
            "reading the list and the base", Median(reading), Median(historyRatios));
  return 0;
}
