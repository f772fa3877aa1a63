// Measures describing a base from its archives against what the same reading costs the host's
// own tool: `describe` of 2,000 zip archives (a 16 KiB file and a FILE_ID.DIZ each) beside a
// shell loop running `bsdtar -xOf ARCHIVE FILE_ID.DIZ` on each. Also shows what reading the
// archives in batches saves over one child per archive. Not a test: the numbers depend on the
// machine.
#include "archive/archive_test_support.h"
#include "bench_support.h"
#include "dos/dos.h"
#include "dos/scratch_dir.h"
#include "filebase/records.h"
#include "maintenance/describe.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace cvfb;
using Clock = std::chrono::steady_clock;
using namespace cvfb::bench;

constexpr int kArchives = 2000;
constexpr unsigned kArea = 1;

std::string ArchiveName(int i) { return "UP" + std::to_string(i) + ".ZIP"; }

// The area's archives, each with a file that does not compress, and a base of "None." records.
void WriteBoard(const bbsdata::ScratchDir &scratch) {
  std::filesystem::create_directories(scratch.path() / "DATA");
  std::filesystem::create_directories(scratch.path() / "FILES");
  std::mt19937 random(1992);
  std::string index, info = bbsdata::BytesOf(filebase::FileBaseHeader{});
  for (int i = 0; i < kArchives; ++i) {
    std::string program(16 * 1024, '\0');
    for (char &c : program)
      c = static_cast<char>(random());
    const std::string diz = "Upload number " + std::to_string(i) +
                            "\r\nA program of the board's users\r\nThird line\r\n";
    WriteFile(scratch.path() / "FILES" / ArchiveName(i),
              archive::testing::WriteArchive(archive::testing::ArchiveFormat::kZip,
                                             {{"PROGRAM.EXE", program}, {"FILE_ID.DIZ", diz}}));
    index += bbsdata::BytesOf(filebase::NewFileIndexRecord(ArchiveName(i), i + 1));
    info += bbsdata::BytesOf(filebase::NewFileInfoRecord("Bench User", "01/01/2000", 17000));
  }
  WriteFile(scratch.path() / "DATA" / "1.idx", index);
  WriteFile(scratch.path() / "DATA" / "1.cvn", info);
}

double TimeDescribe(const bbsdata::ScratchDir &scratch, std::size_t batchSize, bool dryRun) {
  dos::Dos dos(dos::EnvironmentFromMap({{"CV_DRIVE_C", scratch.str()}}));
  maintenance::DescribeRequest request;
  request.force = true;
  request.dryRun = dryRun;
  archive::ArchiveLimits limits;
  limits.batchSize = batchSize;
  const Clock::time_point start = Clock::now();
  const maintenance::DescribeReport report =
      maintenance::DescribeArea(dos, "C:\\DATA\\", kArea, "C:\\FILES\\", request, {}, limits);
  const double seconds = SecondsSince(start);
  std::printf("describe, %zu archive(s) per child%s: %zu of %d described\n", batchSize,
              dryRun ? " (dry run)" : "", report.count(maintenance::DescribeOutcome::kDescribed),
              kArchives);
  return seconds;
}

double TimeBsdtarLoop(const bbsdata::ScratchDir &scratch) {
  const std::string script = "for f in \"$1\"/*.ZIP; do bsdtar -xOf \"$f\" FILE_ID.DIZ; done "
                             ">/dev/null";
  const std::string dir = (scratch.path() / "FILES").string();
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), "sh", dir.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = SecondsSince(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::printf("bsdtar loop FAILED (is libarchive-tools installed?)\n");
  return seconds;
}

void PrintRatio(const char *what, double ours, const char *theirs, double reference) {
  std::printf("%-34s %8.3f s   %-34s %8.3f s   ratio %.2f\n", what, ours, theirs, reference,
              reference > 0 ? ours / reference : 0.0);
}

} // namespace

int main() {
  bbsdata::ScratchDir scratch;
  if (!scratch.ok()) {
    std::fprintf(stderr, "no scratch directory\n");
    return 1;
  }
  WriteBoard(scratch);
  // Both read the same archives from the page cache: one untimed loop warms it.
  TimeBsdtarLoop(scratch);
  const double loop = TimeBsdtarLoop(scratch);
  const double batched = TimeDescribe(scratch, archive::ArchiveLimits{}.batchSize, false);
  const double single = TimeDescribe(scratch, 1, true);
  PrintRatio("describe of 2,000 zip archives", batched, "bsdtar -xOf loop over the same", loop);
  PrintRatio("one child per archive (dry run)", single, "bsdtar -xOf loop over the same", loop);
  return 0;
}
