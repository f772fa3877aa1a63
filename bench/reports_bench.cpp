// Measures the reports over a large board against the host's own tools doing the least the
// same report must do: duplicates by content beside `sha256sum` of only the files that share a
// size with another, and the list of all areas beside `cat` of every area's two base files.
// Prints each as a ratio. Not a test: the numbers depend on the machine.
#include "bbsdata/area_record.h"
#include "bench_support.h"
#include "dos/dos.h"
#include "dos/scratch_dir.h"
#include "filebase/area_listing.h"
#include "filebase/records.h"
#include "reports/dupes.h"
#include "reports/file_lists.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using namespace cvfb;
using Clock = std::chrono::steady_clock;
using namespace cvfb::bench;

constexpr unsigned kAreas = 255;
constexpr int kFiles = 30000;
constexpr int kCandidateGroups = 100; // three files of one size each
constexpr std::size_t kCandidateSize = 1024 * 1024;
constexpr int kRuns = 5;
constexpr const char *kDataDir = "C:\\DATA\\";

std::string AreaDir(unsigned area) {
  std::string dir = "F";
  dir += std::to_string(area);
  return dir;
}

// Candidate content: groups hold two equal files and one that differs in its last byte, so
// every group needs a full read of all three to tell them apart.
std::string CandidateContent(int group, bool odd) {
  std::string bytes(kCandidateSize + static_cast<std::size_t>(group), '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(group);
  for (char &c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  if (odd)
    bytes.back() ^= 1;
  return bytes;
}

struct Board {
  bbsdata::ScratchDir scratch;
  dos::Dos dos{dos::EnvironmentFromMap({{"CV_DRIVE_C", scratch.str()}})};
  std::vector<std::string> candidates; // host paths
  std::vector<std::string> baseFiles;  // host paths

  bool make() {
    std::filesystem::create_directories(scratch.path() / "DATA");
    std::string areaRecords;
    std::vector<std::string> index(kAreas + 1), info(kAreas + 1);
    for (unsigned a = 1; a <= kAreas; ++a) {
      std::filesystem::create_directories(scratch.path() / AreaDir(a));
      info[a] = std::string(sizeof(filebase::FileBaseHeader), '\0');
    }
    std::vector<int> perArea(kAreas + 1, 0);
    for (int i = 0; i < kFiles; ++i) {
      const unsigned a = static_cast<unsigned>(i) % kAreas + 1;
      const std::string name = "FILE" + std::to_string(i) + ".ZIP";
      const std::filesystem::path host = scratch.path() / AreaDir(a) / name;
      int64_t size = 0;
      if (i < 3 * kCandidateGroups) {
        const int group = i / 3;
        WriteFile(host, CandidateContent(group, i % 3 == 2));
        candidates.push_back(host.string());
        size = static_cast<int64_t>(kCandidateSize) + group;
      } else {
        // A size of its own, so never read; sparse, since only its size matters.
        size = static_cast<int64_t>(kCandidateSize) * 2 + i;
        WriteFile(host, "");
        std::filesystem::resize_file(host, static_cast<uintmax_t>(size));
      }
      filebase::FileInfoRecord record =
          filebase::NewFileInfoRecord("Sysop", "01/02/1993", static_cast<int32_t>(size));
      record.description.set("Description of file " + std::to_string(i) + ", a fine upload");
      record.extendedLines[0].set("Extended line of file " + std::to_string(i));
      index[a] += bbsdata::BytesOf(filebase::NewFileIndexRecord(name, ++perArea[a]));
      info[a] += bbsdata::BytesOf(record);
    }
    for (unsigned a = 1; a <= kAreas; ++a) {
      bbsdata::AreaRecord record{};
      record.areaName.set("Area number " + std::to_string(a));
      record.filePath.set("C:\\" + AreaDir(a) + "\\");
      record.fileCount.set(static_cast<int16_t>(perArea[a]));
      areaRecords += bbsdata::BytesOf(record);
      for (const char *ext : {".idx", ".cvn"}) {
        const auto path = scratch.path() / "DATA" / (std::to_string(a) + ext);
        WriteFile(path, ext[1] == 'i' ? index[a] : info[a]);
        baseFiles.push_back(path.string());
      }
    }
    WriteFile(scratch.path() / "DATA" / bbsdata::kAreaFileName, areaRecords);
    return true;
  }

  std::vector<filebase::AreaListing> listings() {
    const filebase::AreaChoice choice = filebase::ChooseAreas(dos, kDataDir, kAreas, {});
    return filebase::ReadAreaListings(dos, kDataDir, choice.areas);
  }
};

// The best of kRuns, the two measured in turn, so both see the same warm page cache.
template <typename Ours, typename Theirs>
std::pair<double, double> BestOfAlternating(Ours ours, Theirs theirs) {
  double bestOurs = 1e9, bestTheirs = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    Clock::time_point start = Clock::now();
    ours();
    bestOurs = std::min(bestOurs, SecondsSince(start));
    start = Clock::now();
    theirs();
    bestTheirs = std::min(bestTheirs, SecondsSince(start));
  }
  return {bestOurs, bestTheirs};
}

void PrintRatio(const char *what, double ours, const char *theirs, double reference) {
  std::printf("%-42s %8.3f s   %-46s %8.3f s   ratio %.2f\n", what, ours, theirs, reference,
              reference > 0 ? ours / reference : 0.0);
}

} // namespace

int main() {
  Board b;
  if (!b.scratch.ok() || !b.make()) {
    std::fprintf(stderr, "no scratch directory\n");
    return 1;
  }

  reports::ContentReport report;
  std::vector<std::string> sha = {"sh", "-c", "sha256sum \"$@\" >/dev/null", "sha256sum"};
  sha.insert(sha.end(), b.candidates.begin(), b.candidates.end());
  const auto [dupes, sums] = BestOfAlternating(
      [&] { report = reports::FindContentDuplicates(b.dos, b.listings()); }, [&] { Run(sha); });
  std::printf("dupes --content: %zu groups, %lld files read (%lld MiB), %zu candidates\n",
              report.groups.size(), static_cast<long long>(report.filesRead),
              static_cast<long long>(report.bytesRead >> 20), b.candidates.size());
  PrintRatio("dupes --content, 255 areas, 30,000 files", dupes,
             "sha256sum of the 300 same-size files", sums);

  const std::string out = (b.scratch.path() / "all.txt").string();
  const std::string catOut = (b.scratch.path() / "cat.out").string();
  std::vector<std::string> cat = {"sh", "-c", "cat \"$@\" >" + catOut, "cat"};
  cat.insert(cat.end(), b.baseFiles.begin(), b.baseFiles.end());
  std::string error;
  const auto [exportAll, catAll] = BestOfAlternating(
      [&] {
        if (!reports::WriteListFile(out, reports::RenderAllList(b.listings()), error))
          std::fprintf(stderr, "%s\n", error.c_str());
      },
      [&] { Run(cat); });
  std::printf("export --format all: %lld bytes written\n",
              static_cast<long long>(std::filesystem::file_size(out)));
  PrintRatio("export --format all, 255 areas", exportAll, "cat of all 510 base files", catAll);
  return 0;
}
