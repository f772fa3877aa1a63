// A board process uploading beside a loop of packs, adds, take-offlines and repairs (with and
// without adopting) on the same area of 2,000 files, at a count far above the stress test's.
// The board makes each upload as a board does: the file into the area's directory, a while
// later a description record appended to n.cvn, then an index record naming where it landed
// appended to n.idx, each by open, append, close, with no lock. Prints the uploads made, how many
// are registered exactly once with their own description, how many are lost (must be 0) and the
// board's time beside the same board process run alone, first, with the same seed. Not a test:
// the times depend on the machine; the counts do not.
#include "bbsdata/area_record.h"
#include "bbsdata/board.h"
#include "bench_support.h"
#include "dos/dos.h"
#include "dos/scratch_dir.h"
#include "filebase/records.h"
#include "maintenance/add_files.h"
#include "maintenance/check.h"
#include "maintenance/pack.h"
#include "maintenance/repair.h"
#include "maintenance/take_offline.h"
#include "tools/board_process.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace cvfb;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace cvfb::bench;

constexpr int kUploads = 4000;
constexpr int kBaseFiles = 2000;
constexpr unsigned kSeed = 20240611;
constexpr const char *kDataDir = "C:\\DATA\\";

using tools::BoardUpload;
using tools::UploadDescription;
using tools::UploadName;

struct BenchBoard {
  bbsdata::ScratchDir scratch;
  dos::Dos dos{dos::EnvironmentFromMap({{"CV_DRIVE_C", scratch.str()}})};
  bbsdata::Board board{dos};

  fs::path at(const std::string &relative) const { return scratch.path() / relative; }

  // Area 1 of 2,000 files, each present; the source directory for the adds.
  void write() {
    for (const char *dir : {"DATA", "FILES", "SOURCE"}) {
      fs::remove_all(at(dir));
      fs::create_directories(at(dir));
    }
    std::string index, info;
    Append(info, filebase::FileBaseHeader{});
    for (int i = 0; i < kBaseFiles; ++i) {
      const std::string name = "FI" + std::to_string(i) + ".ZIP";
      Append(index, filebase::NewFileIndexRecord(name, i + 1));
      Append(info, filebase::NewFileInfoRecord("Bench User", "01/01/2000", 100));
      WriteFile(at("FILES/" + name), std::string(100, 'f'));
    }
    WriteFile(at("DATA/1.idx"), index);
    WriteFile(at("DATA/1.cvn"), info);
    bbsdata::AreaRecord record{};
    record.areaName.set("Bench");
    record.filePath.set("C:\\FILES\\");
    record.fileCount.set(static_cast<int16_t>(kBaseFiles));
    record.totalKilobytes.set(kBaseFiles);
    std::string areas;
    Append(areas, record);
    WriteFile(at("DATA/udstat.cvn"), areas);
    board.config.byteValues[3] = 1; // AreaCount
    board.config.dirs[2] = kDataDir;
    bbsdata::SelectWorkingArea(dos, board.config, 1, board.working);
  }

  // An upload whose file stands in the area directory for `transfer` before its records come.
  bool upload(const std::string &name, std::chrono::microseconds transfer) {
    WriteFile(at("FILES/" + name), std::string(1500, 'u'));
    std::this_thread::sleep_for(transfer);
    return BoardUpload(at("DATA").string(), at("FILES").string(), name);
  }

  // The board process: the uploads at random intervals; exits 0 when every one was written.
  pid_t startBoard() {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::mt19937 random(kSeed);
      for (int n = 0; n < kUploads; ++n) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 600));
        if (!upload(UploadName(n), std::chrono::microseconds(random() % 600))) {
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
    return pid;
  }
};

struct Rounds {
  int packs = 0, adds = 0, offlines = 0, repairs = 0, adoptingRepairs = 0, failures = 0;
};

// One round of the maintenance loop, as the stress test runs it.
void RunOneRound(BenchBoard &b, int round, std::vector<std::string> &added, Rounds &rounds) {
  rounds.failures += maintenance::PackFileBase(b.board).replaced ? 0 : 1;
  ++rounds.packs;
  const std::string name = "AD" + std::to_string(round) + ".ZIP";
  WriteFile(b.at("SOURCE/" + name), std::string(700, 'a'));
  maintenance::AddRequest request{"C:\\SOURCE\\", {name}, true, "Sysop", "01/01/2024"};
  if (maintenance::CopyAndRegisterFiles(b.board, request).files.at(0).registered()) {
    added.push_back(name);
    ++rounds.adds;
  }
  if (round % 3 == 2 && !added.empty()) {
    maintenance::MoveOrDeleteFiles(b.board, maintenance::OfflineRequest{{added.back()}, false, ""});
    added.pop_back();
    ++rounds.offlines;
  }
  if (round % 2 == 1) {
    maintenance::RepairOptions options;
    options.adopt = round % 4 == 3;
    options.uploaderName = "Sysop";
    options.dateText = "01/01/2024";
    const maintenance::RepairReport report =
        maintenance::RepairFileBase(b.dos, kDataDir, b.board.working, options);
    rounds.failures += report.outcome == maintenance::RepairOutcome::kFailed ? 1 : 0;
    ++rounds.repairs;
    rounds.adoptingRepairs += options.adopt ? 1 : 0;
  }
}

bool BoardSucceeded(pid_t pid, int status) {
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Outcome {
  int once = 0, lost = 0, twice = 0, ownDescription = 0, namedTwice = 0;
};

Outcome Count(BenchBoard &b) {
  const std::string indexBytes = ReadFile(b.at("DATA/1.idx"));
  const std::string infoBytes = ReadFile(b.at("DATA/1.cvn"));
  std::vector<filebase::FileIndexRecord> index(indexBytes.size() /
                                               sizeof(filebase::FileIndexRecord));
  std::memcpy(index.data(), indexBytes.data(), index.size() * sizeof(filebase::FileIndexRecord));
  const int64_t infos = static_cast<int64_t>(infoBytes.size() / sizeof(filebase::FileInfoRecord));
  std::map<std::string, int> registered;
  std::set<int32_t> named;
  Outcome outcome;
  for (const filebase::FileIndexRecord &record : index) {
    const std::string name = record.fileName.get();
    const int32_t p = record.infoRecordNo.get();
    ++registered[name];
    outcome.namedTwice += named.insert(p).second ? 0 : 1;
    if (p < 1 || p >= infos || name.rfind("UP", 0) != 0) {
      continue;
    }
    filebase::FileInfoRecord info;
    std::memcpy(&info, infoBytes.data() + p * sizeof info, sizeof info);
    outcome.ownDescription += info.description.get() == UploadDescription(name) ? 1 : 0;
  }
  for (int n = 0; n < kUploads; ++n) {
    const auto it = registered.find(UploadName(n));
    const int times = it == registered.end() ? 0 : it->second;
    outcome.once += times == 1 ? 1 : 0;
    outcome.lost += times == 0 ? 1 : 0;
    outcome.twice += times > 1 ? 1 : 0;
  }
  return outcome;
}

} // namespace

int main() {
  BenchBoard b;
  if (!b.scratch.ok()) {
    std::fprintf(stderr, "no scratch directory\n");
    return 1;
  }
  b.write();
  int status = 0;
  Clock::time_point start = Clock::now();
  pid_t pid = b.startBoard();
  const bool aloneOk = BoardSucceeded(::waitpid(pid, &status, 0), status);
  const double alone = SecondsSince(start);

  b.write();
  std::vector<std::string> added;
  Rounds rounds;
  start = Clock::now();
  pid = b.startBoard();
  for (int round = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++round) {
    RunOneRound(b, round, added, rounds);
  }
  const double beside = SecondsSince(start);
  const bool besideOk = BoardSucceeded(pid, status);
  const bool packed = maintenance::PackFileBase(b.board).replaced;

  const Outcome outcome = Count(b);
  const maintenance::CheckReport check =
      maintenance::CheckFileBase(b.dos, kDataDir, 1, b.board.working.currentAreaRecord);
  std::printf("maintenance: %d packs, %d adds, %d take-offlines, %d repairs (%d adopting), "
              "%d failed\n",
              rounds.packs, rounds.adds, rounds.offlines, rounds.repairs, rounds.adoptingRepairs,
              rounds.failures);
  std::printf("uploads made: %d\n", kUploads);
  std::printf("registered exactly once: %d (with their own description: %d)\n", outcome.once,
              outcome.ownDescription);
  std::printf("registered twice: %d\n", outcome.twice);
  std::printf("lost: %d\n", outcome.lost);
  std::printf("description records named twice: %d\n", outcome.namedTwice);
  std::printf("findings of check after the last pack: %zu\n", check.findings.size());
  for (const maintenance::Finding &finding : check.findings) {
    std::printf("  %s %s: %s\n", maintenance::FindingKindName(finding.kind), finding.name.c_str(),
                finding.found.c_str());
  }
  std::printf("%-44s %8.3f s   %-44s %8.3f s   ratio %.2f\n",
              "4,000 uploads beside the maintenance loop", beside, "the board process alone", alone,
              alone > 0 ? beside / alone : 0.0);
  const bool whole = aloneOk && besideOk && packed && outcome.lost == 0 && outcome.twice == 0 &&
                     outcome.ownDescription == kUploads && outcome.namedTwice == 0 &&
                     check.findings.empty();
  return whole ? 0 : 1;
}
