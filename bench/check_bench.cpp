// Measures check against the least the same reading costs the host's own tools: `cp` of the
// base's two files plus a stat of every file in the area's directory. The area holds 32,000
// records and 29,000 of the files, none spelt on disk as the index spells it. Prints the ratio
// of the medians of alternating runs. Not a test: the numbers depend on the machine.
#include "bbsdata/area_record.h"
#include "bench_support.h"
#include "dos/dos.h"
#include "dos/scratch_dir.h"
#include "filebase/records.h"
#include "maintenance/check.h"

#include <algorithm>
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
using namespace cvfb::bench;

constexpr int kBaseRecords = 32000;
constexpr int kFilesPresent = 29000;
constexpr int kRuns = 7;

struct BenchBoard {
  bbsdata::ScratchDir scratch;
  dos::Dos dos{dos::EnvironmentFromMap({{"CV_DRIVE_C", scratch.str()}})};
  bbsdata::AreaRecord record{};

  std::filesystem::path at(const std::string &relative) const { return scratch.path() / relative; }

  void write() {
    for (const char *dir : {"DATA", "FILES", "CPBASE"}) {
      std::filesystem::create_directories(at(dir));
    }
    std::string index, info;
    Append(info, filebase::FileBaseHeader{});
    int64_t kilobytes = 0;
    for (int i = 0; i < kBaseRecords; ++i) {
      const std::string name = "FI" + std::to_string(i) + ".ZIP";
      Append(index, filebase::NewFileIndexRecord(name, i + 1));
      Append(info, filebase::NewFileInfoRecord("Bench User", "01/01/2000", 1000 + i));
      kilobytes += bbsdata::KilobytesOf(i < kFilesPresent ? i % 3000 : -1);
    }
    WriteFile(at("DATA/1.idx"), index);
    WriteFile(at("DATA/1.cvn"), info);
    for (int i = 0; i < kFilesPresent; ++i) {
      WriteFile(at("FILES/Fi" + std::to_string(i) + ".Zip"),
                std::string(static_cast<std::size_t>(i % 3000), 'f'));
    }
    record.areaName.set("Bench");
    record.filePath.set("C:\\FILES\\");
    record.fileCount.set(static_cast<int16_t>(kBaseRecords));
    record.totalKilobytes.set(static_cast<int32_t>(kilobytes));
  }
};

double TimeCheck(BenchBoard &b, std::size_t &findings) {
  const Clock::time_point start = Clock::now();
  const maintenance::CheckReport report =
      maintenance::CheckFileBase(b.dos, "C:\\DATA\\", 1, b.record);
  const double seconds = SecondsSince(start);
  findings = report.findings.size();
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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main() {
  BenchBoard b;
  if (!b.scratch.ok()) {
    std::fprintf(stderr, "no scratch directory\n");
    return 1;
  }
  b.write();
  std::size_t findings = 0;
  // One untimed run of each warms the page cache for both.
  TimeCopyAndStat(b);
  TimeCheck(b, findings);
  std::vector<double> checks, baselines;
  for (int run = 0; run < kRuns; ++run) {
    baselines.push_back(TimeCopyAndStat(b));
    checks.push_back(TimeCheck(b, findings));
  }
  std::printf("check: %zu findings (the %d files missing)\n", findings,
              kBaseRecords - kFilesPresent);
  const double check = Median(checks), reference = Median(baselines);
  std::printf("%-34s %8.3f s   %-34s %8.3f s   ratio %.2f\n", "check of 32,000 records", check,
              "cp of the base + stat of each file", reference,
              reference > 0 ? check / reference : 0.0);
  return findings == static_cast<std::size_t>(kBaseRecords - kFilesPresent) ? 0 : 1;
}
