// Peak memory and time of a pack on an index of 10,000 and of 1,000,000 records; the second is
// more than a fileCount can hold, as a damaged or foreign base may be. The area's directory
// holds the same 1,000 files in both runs and every index record names one of them, so every
// record is kept and the one thing that grows is the base itself.
//
// Each figure has a baseline from the same run: the pack runs in a fresh child process and
// reports its peak resident memory (VmHWM of its own image, so nothing of this parent counts),
// beside a child of the same program that only reads the same two files sequentially in 64 KiB
// blocks. The pack's time is set beside `cp` of the two files, and beside `cp` followed by a
// `sync` of the copies, since a pack flushes its new files before they replace the old ones.
//
// With --out-of-order, index record i names description (i * 7919) mod n + 1 instead of i + 1,
// as in a base whose records were reordered in place: the pack then reads the descriptions
// scattered, and so does its look for the board's rewrites.
//
// Usage: pack_memory_bench [--out-of-order] [records ...]
//        (default: 10000 1000000 in order, then 32767 out of order)
// Not a test: it prints, it asserts nothing.
#include "dos/dos.h"
#include "dos/scratch_dir.h"
#include "filebase/records.h"
#include "maintenance/pack.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using namespace cvfb;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFilesInDirectory = 1000;
constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kWriteBlockRecords = 4096;

std::string NameOf(long long record) {
  char name[16];
  std::snprintf(name, sizeof name, "F%d.DAT", static_cast<int>(record % kFilesInDirectory));
  return name;
}

// Peak resident memory of this process image, in KiB; -1 when it cannot be read.
long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// ----- the two children -----

int ReadChild(const std::vector<std::string> &files) {
  std::vector<char> block(kReadBlock);
  long long bytes = 0;
  for (const std::string &file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return 1;
    ssize_t got = 0;
    while ((got = ::read(fd, block.data(), block.size())) > 0)
      bytes += got;
    ::close(fd);
  }
  std::printf("%ld %lld\n", PeakResidentKb(), bytes);
  return 0;
}

int PackChild(const std::string &dataDir, const std::string &filesDir) {
  dos::Dos dos{dos::EnvironmentFromMap({})};
  maintenance::PackOptions options;
  options.uploaderName = "Bench User";
  options.dateText = "01/01/2000";
  const maintenance::PackReport report =
      maintenance::PackBaseFiles(dos, dataDir, 1, filesDir, options);
  std::printf("%ld %lld %d\n", PeakResidentKb(), static_cast<long long>(report.keptRecords),
              report.replaced ? 1 : 0);
  return report.replaced ? 0 : 1;
}

// ----- the parent -----

struct ChildRun {
  bool ok = false;
  double seconds = 0;
  std::string output;
};

// Runs a program without a shell, its standard output captured, and times it to its end.
ChildRun Spawn(const std::vector<std::string> &args) {
  ChildRun run;
  int fds[2];
  if (::pipe(fds) != 0)
    return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char *> argv;
  for (const std::string &arg : args)
    argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  const bool spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  char buffer[256];
  ssize_t got = 0;
  while (spawned && (got = ::read(fds[0], buffer, sizeof buffer)) > 0)
    run.output.append(buffer, static_cast<std::size_t>(got));
  ::close(fds[0]);
  int status = 0;
  run.ok =
      spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

template <typename Record> void AppendRecord(std::vector<char> &block, const Record &record) {
  const char *bytes = reinterpret_cast<const char *>(&record);
  block.insert(block.end(), bytes, bytes + sizeof record);
}

constexpr long long kScatter = 7919; // a prime: i * kScatter mod n visits every record once

bool WriteIndex(const fs::path &path, long long records, bool outOfOrder) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block;
  const bool scatter = outOfOrder && records % kScatter != 0;
  for (long long i = 0; i < records; ++i) {
    const long long described = scatter ? i * kScatter % records : i;
    AppendRecord(block,
                 filebase::NewFileIndexRecord(NameOf(i), static_cast<int32_t>(described + 1)));
    if (block.size() >= kWriteBlockRecords * sizeof(filebase::FileIndexRecord) ||
        i + 1 == records) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  return static_cast<bool>(out.flush());
}

// A sparse description file holds a header and zero bytes, which a pack copies all the same.
bool WriteInfo(const fs::path &path, long long records, bool sparse) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block;
  AppendRecord(block, filebase::FileBaseHeader{});
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
  block.clear();
  if (sparse) {
    out.close();
    std::error_code ec;
    fs::resize_file(path, (records + 1) * sizeof(filebase::FileInfoRecord), ec);
    return !ec;
  }
  const filebase::FileInfoRecord info = filebase::NewFileInfoRecord("Bench User", "01/01/2000", 1);
  for (long long i = 0; i < records; ++i) {
    AppendRecord(block, info);
    if (block.size() >= kWriteBlockRecords * sizeof info || i + 1 == records) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  return static_cast<bool>(out.flush());
}

bool WriteDirectory(const fs::path &dir) {
  for (int i = 0; i < kFilesInDirectory; ++i) {
    std::ofstream out(dir / NameOf(i), std::ios::binary);
    out << std::string(static_cast<std::size_t>(i) * 37, 'f');
    if (!out)
      return false;
  }
  return true;
}

struct Base {
  bbsdata::ScratchDir scratch;
  fs::path data, files, copies;
  bool sparse = false;

  fs::path index() const { return data / "1.idx"; }
  fs::path info() const { return data / "1.cvn"; }
};

unsigned long long BaseBytes(long long records) {
  return static_cast<unsigned long long>(records) * sizeof(filebase::FileIndexRecord) +
         static_cast<unsigned long long>(records + 1) * sizeof(filebase::FileInfoRecord);
}

// The base, the pack's new copy of it and cp's copy are on the disk at the same time, at most.
bool MakeBase(Base &base, long long records, bool outOfOrder) {
  if (!base.scratch.ok())
    return false;
  base.data = base.scratch.path() / "DATA";
  base.files = base.scratch.path() / "FILES";
  base.copies = base.scratch.path() / "COPIES";
  for (const fs::path &dir : {base.data, base.files, base.copies})
    fs::create_directories(dir);
  std::error_code ec;
  const fs::space_info space = fs::space(base.scratch.path(), ec);
  const unsigned long long needed = 3 * BaseBytes(records) + (64ull << 20);
  if (!ec && space.available < needed) {
    base.sparse = true;
    if (space.available < 2 * BaseBytes(records) + (64ull << 20)) {
      std::printf("pack of %lld records: skipped, %llu MiB free in %s\n", records,
                  static_cast<unsigned long long>(space.available >> 20),
                  base.scratch.str().c_str());
      return false;
    }
  }
  return WriteIndex(base.index(), records, outOfOrder) &&
         WriteInfo(base.info(), records, base.sparse) && WriteDirectory(base.files);
}

std::string WithSeparators(long long n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0)
      grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

void PrintRow(const std::string &what, double ours, const char *unit, const char *theirs,
              double reference) {
  const bool kib = std::string_view(unit) == "KiB";
  std::printf("%-40s %10.*f %-3s   %-44s %10.*f %-3s   ratio %.2f\n", what.c_str(), kib ? 0 : 3,
              ours, unit, theirs, kib ? 0 : 3, reference, unit,
              reference > 0 ? ours / reference : 0.0);
}

struct Figures {
  long packKb = 0, readKb = 0;
};

std::optional<Figures> MeasureBase(const std::string &self, long long records, bool outOfOrder) {
  Base base;
  if (!MakeBase(base, records, outOfOrder))
    return std::nullopt;
  const std::string label =
      "pack of " + WithSeparators(records) + (outOfOrder ? " records out of order" : " records");
  const std::vector<std::string> readArgs = {self, "--read", base.index().string(),
                                             base.info().string()};
  Spawn(readArgs); // untimed: the page cache then holds both files for every run below
  const ChildRun read = Spawn(readArgs);
  const ChildRun copy =
      Spawn({"cp", base.index().string(), base.info().string(), base.copies.string()});
  fs::remove_all(base.copies);
  fs::create_directories(base.copies);
  const ChildRun copyAndSync =
      Spawn({"cp", base.index().string(), base.info().string(), base.copies.string()});
  const ChildRun sync =
      Spawn({"sync", (base.copies / "1.idx").string(), (base.copies / "1.cvn").string()});
  fs::remove_all(base.copies);
  const ChildRun pack =
      Spawn({self, "--pack", base.data.string() + "/", base.files.string() + "/"});

  Figures figures;
  long long kept = 0;
  int replaced = 0;
  if (!read.ok || !pack.ok || !copy.ok || !copyAndSync.ok || !sync.ok ||
      std::sscanf(read.output.c_str(), "%ld", &figures.readKb) != 1 ||
      std::sscanf(pack.output.c_str(), "%ld %lld %d", &figures.packKb, &kept, &replaced) != 3) {
    std::printf("%s: FAILED (pack: %s)\n", label.c_str(), pack.output.c_str());
    return std::nullopt;
  }
  std::printf("%s: kept %s, %s; base %llu MiB%s\n", label.c_str(), WithSeparators(kept).c_str(),
              replaced ? "replaced" : "NOT replaced", BaseBytes(records) >> 20,
              base.sparse ? " (description file sparse: disk space was short)" : "");
  PrintRow(label + ", peak RSS", static_cast<double>(figures.packKb), "KiB",
           "sequential read of both files, 64 KiB blocks", static_cast<double>(figures.readKb));
  PrintRow(label + ", time", pack.seconds, "s", "cp of both files", copy.seconds);
  PrintRow(label + ", time", pack.seconds, "s", "cp of both files + sync of the copies",
           copyAndSync.seconds + sync.seconds);
  return figures;
}

std::string SelfPath(const char *argv0) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(argv0) : self.string();
}

} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 1 && args[0] == "--read")
    return ReadChild(std::vector<std::string>(args.begin() + 1, args.end()));
  if (args.size() == 3 && args[0] == "--pack")
    return PackChild(args[1], args[2]);

  std::vector<long long> sizes;
  bool outOfOrder = false;
  for (const std::string &arg : args) {
    if (arg == "--out-of-order") {
      outOfOrder = true;
      continue;
    }
    char *end = nullptr;
    const long long n = std::strtoll(arg.c_str(), &end, 10);
    if (arg.empty() || *end != '\0' || n < 0 || n > 100'000'000) {
      std::fprintf(stderr, "usage: pack_memory_bench [--out-of-order] [records ...]\n");
      return 2;
    }
    sizes.push_back(n);
  }
  // By default the bases in order, then one out of order at the format's limit of files.
  std::vector<long long> scattered;
  if (sizes.empty()) {
    sizes = {10'000, 1'000'000};
    scattered = {32'767};
  }

  const std::string self = SelfPath(argv[0]);
  std::vector<std::pair<long long, Figures>> measured;
  for (long long records : sizes) {
    if (const auto figures = MeasureBase(self, records, outOfOrder))
      measured.emplace_back(records, *figures);
  }
  bool scatteredMeasured = true;
  for (long long records : scattered)
    scatteredMeasured = MeasureBase(self, records, true).has_value() && scatteredMeasured;
  if (measured.size() >= 2) {
    const auto &[fewest, small] = measured.front();
    const auto &[most, large] = measured.back();
    PrintRow("pack peak RSS, " + WithSeparators(most) + " records",
             static_cast<double>(large.packKb), "KiB",
             ("the same pack on " + WithSeparators(fewest) + " records").c_str(),
             static_cast<double>(small.packKb));
    std::printf("peak RSS growth from %s to %s records: pack %+ld KiB, plain read %+ld KiB\n",
                WithSeparators(fewest).c_str(), WithSeparators(most).c_str(),
                large.packKb - small.packKb, large.readKb - small.readKb);
  }
  return measured.size() == sizes.size() && scatteredMeasured ? 0 : 1;
}
