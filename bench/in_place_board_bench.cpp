// Packs of an area of 30,000 records while a board process rewrites a record in place every
// 10 ms (a download counter and the description, as an edit at the board makes them) and
// uploads a file every 20 ms. Prints how many packs finished and were refused, how many uploads
// and edits the packed base lacks (both must be 0), and the median time of a pack beside the
// board against the median time of a pack of the same base with the board idle, in the same
// run. Not a test: the times depend on the machine; the counts do not.
#include "bbsdata/area_record.h"
#include "bbsdata/board.h"
#include "bench_support.h"
#include "dos/dos.h"
#include "dos/scratch_dir.h"
#include "filebase/records.h"
#include "maintenance/pack.h"
#include "tools/board_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace cvfb;
namespace fs = std::filesystem;
using namespace cvfb::bench;

constexpr int kBaseFiles = 30000;
constexpr int kPacks = 15;
// A fixed seed gives the board the same order of picked files in each run; only how far it gets
// depends on the time.
constexpr unsigned kSeed = 20261225;
constexpr const char *kDataDir = "C:\\DATA\\";
constexpr auto kRewriteEvery = std::chrono::milliseconds(10);

std::string BaseName(int i) { return "FI" + std::to_string(i) + ".ZIP"; }

// The member order matters: dos is built from the path of scratch, and board from dos, so each
// must be declared after the one it uses.
struct BenchBoard {
  bbsdata::ScratchDir scratch;
  dos::Dos dos{dos::EnvironmentFromMap({{"CV_DRIVE_C", scratch.str()}})};
  bbsdata::Board board{dos};

  fs::path at(const std::string &relative) const { return scratch.path() / relative; }

  void write() {
    for (const char *dir : {"DATA", "FILES"}) {
      fs::remove_all(at(dir));
      fs::create_directories(at(dir));
    }
    std::string index, info;
    Append(info, filebase::FileBaseHeader{});
    for (int i = 0; i < kBaseFiles; ++i) {
      // Info record numbers start at 1 because the header comes first in the info file. Count
      // reads record p at p * sizeof info, so file 0 is looked up one record's length into the
      // file.
      Append(index, filebase::NewFileIndexRecord(BaseName(i), i + 1));
      Append(info, filebase::NewFileInfoRecord("Bench User", "01/01/2000", 100));
      WriteFile(at("FILES/" + BaseName(i)), std::string(100, 'f'));
    }
    WriteFile(at("DATA/1.idx"), index);
    WriteFile(at("DATA/1.cvn"), info);
    bbsdata::AreaRecord record{};
    record.areaName.set("Bench");
    record.filePath.set("C:\\FILES\\");
    // The count field is set from 16 bits, so the value is capped: 30,000 goes in as it is, while
    // a base of 40,000 would be entered as 32,767 instead of wrapping to a negative number.
    record.fileCount.set(static_cast<int16_t>(std::min(kBaseFiles, 32767)));
    std::string areas;
    Append(areas, record);
    WriteFile(at("DATA/udstat.cvn"), areas);
    board.config.byteValues[3] = 1; // AreaCount
    board.config.dirs[2] = kDataDir;
    // Takes the config as an argument, so the area count and the data directory must be set before
    // this call.
    bbsdata::SelectWorkingArea(dos, board.config, 1, board.working);
  }
};

// What the board did, sent back when it stops: its uploads and every file's last counter.
struct BoardResult {
  int32_t uploads = 0;
  std::map<int32_t, int32_t> counters; // base file to its last counter
  // Stays false unless the results arrived in full and the board process exited with 0.
  bool ok = false;
};

// One read of a pipe may return fewer bytes than asked for, so this loops until n have arrived.
// End of file or an error gives false, with the target perhaps partly filled.
bool ReadAll(int fd, void *to, std::size_t n) {
  auto *bytes = static_cast<char *>(to);
  while (n > 0) {
    const ssize_t got = ::read(fd, bytes, n);
    if (got <= 0) {
      return false;
    }
    bytes += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// The board: a rewrite every 10 ms, an upload every second one, until a byte arrives on `stop`.
void RunBoard(const BenchBoard &b, int stop, int results) {
  ::fcntl(stop, F_SETFL, O_NONBLOCK);
  std::mt19937 random(kSeed);
  std::map<int32_t, int32_t> counters;
  int32_t uploads = 0;
  const std::string data = b.at("DATA").string(), files = b.at("FILES").string();
  auto next = std::chrono::steady_clock::now();
  char c;
  // The pipe is non-blocking, so read gives -1 while it is empty and the loop goes on. A byte (1)
  // ends it, and so does end of file (0), which comes if the parent dies and its write end closes.
  for (int tick = 0; ::read(stop, &c, 1) < 0; ++tick) {
    const int32_t f = static_cast<int32_t>(random() % kBaseFiles);
    // Counters start at 1 for a file's first edit, so an edited file can be told from one whose
    // counter is still zero.
    const int32_t n = ++counters[f];
    const bool rewritten = tools::BoardRewrite(data, BaseName(f), [&](filebase::FileInfoRecord &r) {
      r.reservedValue.set(n);
      r.description.set("Downloaded " + std::to_string(n) + " times");
    });
    // Uploads fall on ticks 1, 3, 5 and so on, numbered from 0 without gaps, which lets Count
    // rebuild their names from the total alone. A failure exits before any result is sent, so
    // StopBoard meets end of file and leaves ok false.
    if (!rewritten ||
        (tick % 2 == 1 && !tools::BoardUpload(data, files, tools::UploadName(uploads++)))) {
      ::_exit(1);
    }
    // The next time is counted from the planned one, not from now, so a delay is caught up. If the
    // rewrite at 0 ms takes 25 ms, those due at 10 and 20 ms follow without a sleep.
    next += kRewriteEvery;
    std::this_thread::sleep_until(next);
  }
  // The number of pairs goes ahead of them so that the reader knows where to stop; StopBoard must
  // read in this same order.
  const int32_t entries = static_cast<int32_t>(counters.size());
  (void)!::write(results, &uploads, sizeof uploads);
  (void)!::write(results, &entries, sizeof entries);
  for (const auto &[f, n] : counters) {
    const int32_t pair[2] = {f, n};
    (void)!::write(results, pair, sizeof pair);
  }
  ::_exit(0);
}

// Asks the board to stop, then collects its results and its exit status.
BoardResult StopBoard(pid_t pid, int stop, int results) {
  BoardResult result;
  (void)!::write(stop, "x", 1);
  int32_t entries = 0;
  // The results are read before waiting for the process: up to 30,000 pairs of 8 bytes can be more
  // than a pipe holds, and the board would then block in write while the parent blocked in
  // waitpid.
  bool read = ReadAll(results, &result.uploads, sizeof result.uploads) &&
              ReadAll(results, &entries, sizeof entries);
  for (int32_t i = 0; read && i < entries; ++i) {
    int32_t pair[2];
    read = ReadAll(results, pair, sizeof pair);
    result.counters[pair[0]] = pair[1];
  }
  int status = 0;
  result.ok =
      read && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

struct Lost {
  int uploads = 0, edits = 0;
};

// Joins index and info file by record number into a map by name, then looks up what the board says
// it wrote. It must run once the board has stopped, as the counters are compared for equality.
Lost Count(const BenchBoard &b, const BoardResult &board) {
  const std::string indexBytes = ReadFile(b.at("DATA/1.idx"));
  const std::string infoBytes = ReadFile(b.at("DATA/1.cvn"));
  std::map<std::string, filebase::FileInfoRecord> byName;
  for (std::size_t at = 0; at + sizeof(filebase::FileIndexRecord) <= indexBytes.size();
       at += sizeof(filebase::FileIndexRecord)) {
    filebase::FileIndexRecord record;
    std::memcpy(&record, indexBytes.data() + at, sizeof record);
    const std::size_t p = static_cast<std::size_t>(record.infoRecordNo.get());
    // Stays zeroed if the record number points past the end of the info file. An edit then counts
    // as lost, since the board's counters are at least 1.
    filebase::FileInfoRecord info{};
    if ((p + 1) * sizeof info <= infoBytes.size()) {
      std::memcpy(&info, infoBytes.data() + p * sizeof info, sizeof info);
    }
    byName[record.fileName.get()] = info;
  }
  Lost lost;
  for (int32_t n = 0; n < board.uploads; ++n) {
    const auto it = byName.find(tools::UploadName(n));
    // Adds 1 if the name is missing from the index or its description is not the one uploaded.
    lost.uploads += it == byName.end() ||
                    it->second.description.get() != tools::UploadDescription(tools::UploadName(n));
  }
  for (const auto &[f, n] : board.counters) {
    const auto it = byName.find(BaseName(f));
    lost.edits += it == byName.end() || it->second.reservedValue.get() != n;
  }
  return lost;
}

// Sorts its own copy and takes the middle value: index 7 of 15. An even count gives the upper of
// the two middle ones.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace

int main() {
  BenchBoard b;
  if (!b.scratch.ok()) {
    std::fprintf(stderr, "no scratch directory\n");
    return 1;
  }
  b.write();
  std::vector<double> idle;
  // The idle packs run before the fork, while nothing else writes to the base.
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    if (!maintenance::PackFileBase(b.board).replaced) {
      std::fprintf(stderr, "a pack of the idle base failed\n");
      return 1;
    }
    idle.push_back(SecondsSince(start));
  }

  // The first pipe carries the stop byte to the board, the second its results back. Each process
  // closes the ends it does not use, as a reader sees end of file only when no write end is left
  // open.
  int stop[2], results[2];
  if (::pipe(stop) != 0 || ::pipe(results) != 0) {
    return 1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(stop[1]);
    ::close(results[0]);
    // Does not return: RunBoard leaves through _exit, so the child neither runs the packs below
    // nor the destructors of its copy of b.
    RunBoard(b, stop[0], results[1]);
  }
  ::close(stop[0]);
  ::close(results[1]);
  std::vector<double> beside;
  int refused = 0;
  int64_t rewrites = 0, appends = 0;
  for (int i = 0; i < kPacks; ++i) {
    const auto start = Clock::now();
    const maintenance::PackReport report = maintenance::PackFileBase(b.board);
    // Refused packs are timed too and enter the median.
    beside.push_back(SecondsSince(start));
    refused += report.replaced ? 0 : 1;
    rewrites += report.rewritesCarried;
    appends += report.carriedRecords;
  }
  const BoardResult board = StopBoard(pid, stop[1], results[0]);
  // One more pack after the board has stopped, so that its last edits and uploads have also been
  // through a pack before Count reads the files.
  const bool packed = maintenance::PackFileBase(b.board).replaced;
  const Lost lost = Count(b, board);

  std::printf("packs of %d records beside the board: %d finished, %d refused\n", kBaseFiles,
              kPacks - refused, refused);
  std::printf("carried into the new base while packing: %lld rewrites in place, %lld uploads\n",
              static_cast<long long>(rewrites), static_cast<long long>(appends));
  std::printf("the board: %d uploads, %zu files edited in place\n", board.uploads,
              board.counters.size());
  std::printf("uploads lost: %d\n", lost.uploads);
  std::printf("edits lost: %d\n", lost.edits);
  // Only the counts and outcomes decide the exit code; the times do not.
  const bool whole = board.ok && packed && refused == 0 && lost.uploads == 0 && lost.edits == 0;
  std::printf("%s\n", whole ? "finished: every pack done, nothing lost" : "NOT WHOLE");
  const double besideMedian = Median(beside), idleMedian = Median(idle);
  std::printf("%-44s %8.3f s   %-44s %8.3f s   ratio %.2f\n", "pack of 30,000 beside the board",
              besideMedian, "pack of the same base, board idle", idleMedian,
              idleMedian > 0 ? besideMedian / idleMedian : 0.0);
  return whole ? 0 : 1;
}
