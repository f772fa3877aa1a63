// Measures the roads uploads take besides add: `check --archives` reading every archive of an
// area whole against `cat` of the same archives; `watch` taking 100 files a second of 16 KiB
// each (the time from a file's settling to its line, against the settle time); and what
// `watch` costs while nothing arrives (its processor time over an idle period, by getrusage of
// the child). Not a test: the numbers depend on the machine.
#include "archive/archive_test_support.h"
#include "bbsdata/area_record.h"
#include "bench_support.h"
#include "dos/dos.h"
#include "dos/scratch_dir.h"
#include "filebase/records.h"
#include "maintenance/check.h"
#include "tools/sample_board.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace cvfb;
using namespace cvfb::bench;
namespace fs = std::filesystem;
using archive::testing::ArchiveFormat;
using archive::testing::WriteArchive;

// The labels passed to PrintRatio spell out 600 as text, so a change here has to be made there as
// well.
constexpr int kArchives = 600;

// CV_BUILD_DIR wins when it is set. Otherwise the directory comes from the name the program was
// started under, so build/upload_bench gives build, and Watch looks for cvfbedit there.
std::string BuildDir() {
  const char *dir = std::getenv("CV_BUILD_DIR");
  if (dir != nullptr) {
    return dir;
  }
  return fs::path(program_invocation_name).parent_path().string();
}

// Both figures must be in the same unit, since the ratio is ours divided by the reference: below 1
// means ours took less. A reference of zero prints a ratio of 0 instead of dividing by it.
void PrintRatio(const char *what, double ours, const char *unit, const char *theirs,
                double reference) {
  std::printf("%-44s %9.3f %s   %-40s %9.3f %s   ratio %.2f\n", what, ours, unit, theirs, reference,
              unit, reference > 0 ? ours / reference : 0.0);
}

// An area of archives as uploads come: zips, 7z and tar.gz of members that do not compress
// (the programs inside an upload are compressed already), 64 KiB to 1 MiB each.
std::vector<std::string> WriteArchiveBoard(const bbsdata::ScratchDir &scratch) {
  fs::create_directories(scratch.path() / "DATA");
  fs::create_directories(scratch.path() / "FILES");
  // The description file starts with a header and the index does not, which is why description
  // numbers below begin at 1 while the loop begins at 0.
  std::string index, info = bbsdata::BytesOf(filebase::FileBaseHeader{});
  std::vector<std::string> paths;
  const std::string noise = archive::testing::NoiseBytes(1 << 20);
  for (int i = 0; i < kArchives; ++i) {
    // Of each ten archives one is 7z, one is tar.gz and eight are zip, which makes 60, 60 and 480
    // of the 600. The extension chosen below repeats the same tests and has to stay in step with
    // this.
    const ArchiveFormat format = i % 10 == 0   ? ArchiveFormat::kSevenZip
                                 : i % 10 == 1 ? ArchiveFormat::kTarGz
                                               : ArchiveFormat::kZip;
    const std::string name = "UP" + std::to_string(i) +
                             (i % 10 == 0   ? ".7Z"
                              : i % 10 == 1 ? ".TGZ"
                                            : ".ZIP");
    // Sizes climb in steps of 64 KiB and start over after sixteen archives: i = 0 gives 64 KiB, i
    // = 15 gives 1 MiB, i = 16 gives 64 KiB again.
    const std::size_t size = (64u << 10) * (1 + i % 16);
    // Starting the noise at a different offset gives the archives different contents. substr stops
    // at the end of the noise, so the largest members come out slightly short: i = 15 asks for
    // 1,048,576 bytes from offset 15 and gets 1,048,561.
    const std::string bytes = WriteArchive(
        format, {{"PROGRAM.EXE", noise.substr(i % 1000, size)}, {"FILE_ID.DIZ", "An upload\r\n"}});
    const fs::path path = scratch.path() / "FILES" / name;
    WriteFile(path, bytes);
    paths.push_back(path.string());
    // Index record i points at description i + 1, the one appended by the next statement. Both
    // appends must stay in the same pass and order, or names and descriptions would drift apart.
    index += bbsdata::BytesOf(filebase::NewFileIndexRecord(name, i + 1));
    info += bbsdata::BytesOf(filebase::NewFileInfoRecord("Bench User", "01/01/2000",
                                                         static_cast<int32_t>(bytes.size())));
  }
  WriteFile(scratch.path() / "DATA" / "1.idx", index);
  WriteFile(scratch.path() / "DATA" / "1.cvn", info);
  return paths;
}

// One process reads all the archives, so the cost of starting a program is paid once. The time
// runs from just before the spawn until the child has been reaped.
double TimeCat(const std::vector<std::string> &paths) {
  std::vector<std::string> args = {"/bin/cat"};
  args.insert(args.end(), paths.begin(), paths.end());
  std::vector<char *> argv;
  // The pointers lead into the strings of args, so args must be complete before this loop and stay
  // untouched until the spawn has returned.
  for (std::string &arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return SecondsSince(start);
}

// `cat` run on each archive in turn, as a loop of the shell would.
double TimeCatEach(const std::vector<std::string> &paths) {
  // The clock covers the start and the wait of a separate process per archive. Compared with
  // TimeCat, the extra time is what those 600 process starts cost.
  const Clock::time_point start = Clock::now();
  for (const std::string &path : paths) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string program = "/bin/cat", file = path;
    char *argv[] = {program.data(), file.data(), nullptr};
    pid_t pid = 0;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  return SecondsSince(start);
}

void BenchCheckArchives() {
  bbsdata::ScratchDir scratch;
  const std::vector<std::string> paths = WriteArchiveBoard(scratch);
  dos::Dos dos(dos::EnvironmentFromMap({{"CV_DRIVE_C", scratch.str()}}));
  bbsdata::AreaRecord record{};
  record.filePath.set("C:\\FILES\\");
  TimeCat(paths); // both read the archives from the page cache
  std::vector<double> ours, cats, each;
  std::size_t findings = 0;
  // The three measurements alternate within each run, so a slow spell of the machine tends to
  // touch them all and not just one side of a ratio.
  for (int run = 0; run < 3; ++run) {
    cats.push_back(TimeCat(paths));
    each.push_back(TimeCatEach(paths));
    const Clock::time_point start = Clock::now();
    archive::ArchiveLimits limits; // as check --archives reads them
    // Half the hardware threads, kept between 1 and 8: 6 threads give 3 and 32 give 8.
    // hardware_concurrency may return 0 when the count is unknown, and the lower bound turns that
    // into 1.
    limits.children = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 8);
    findings = maintenance::CheckArchives(dos, "C:\\DATA\\", 1, record, {}, limits).findings.size();
    ours.push_back(SecondsSince(start));
  }
  // Sorting puts the median of the three runs at index 1, which is the element printed below.
  std::sort(ours.begin(), ours.end());
  std::sort(cats.begin(), cats.end());
  std::sort(each.begin(), each.end());
  uintmax_t bytes = 0;
  for (const std::string &path : paths) {
    bytes += fs::file_size(path);
  }
  std::printf("check --archives: %d archives, %.1f MiB, %zu findings (0 expected)\n", kArchives,
              static_cast<double>(bytes) / (1 << 20), findings);
  PrintRatio("check --archives of 600 archives", ours[1], "s", "one cat of the same archives",
             cats[1]);
  PrintRatio("check --archives of 600 archives", ours[1], "s", "cat of each archive in turn",
             each[1]);
}

// The watch as a child process on a sample board, its stdout read line by line.
class Watch {
public:
  Watch(const std::string &board, const std::string &inbox, const std::string &settle) {
    std::vector<std::string> args = {
        BuildDir() + "/cvfbedit", "--json", "-q", "watch", "2", inbox, "--settle", settle};
    std::vector<char *> argv;
    for (std::string &arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // The child gets only this PATH and the sample board's variables. Nothing is inherited from
    // the environment of the benchmark, so the caller's settings cannot sway the result.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    for (const auto &[name, value] : bbsdata::SampleBoardEnvironment(board)) {
      env.push_back(name + "=" + value);
    }
    std::vector<char *> envp;
    for (std::string &e : env) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    int out[2];
    // O_CLOEXEC keeps both original pipe ends out of the started program. The copy that adddup2
    // places on descriptor 1 does not carry the flag and stays open there as its stdout.
    if (pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its own write end; while it held one, reading could not report end of
    // file after the child had gone.
    close(out[1]);
    out_ = out[0];
    // The read loop in poll runs until the pipe is empty. On a blocking descriptor its last read
    // would hang there until the next line came.
    fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  // The names of the lines that came in since the last call, with the moment each was read.
  void poll(std::map<std::string, Clock::time_point> &arrived, int timeoutMs) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) {
      return;
    }
    // One moment is taken for the whole batch, before reading and parsing, so the time spent on
    // those is not charged to the watch.
    const Clock::time_point now = Clock::now();
    char buffer[65536];
    for (ssize_t n; (n = read(out_, buffer, sizeof buffer)) > 0;) {
      partial_.append(buffer, static_cast<std::size_t>(n));
    }
    // Only complete lines are taken out. A line cut off by the end of a read stays in partial_ and
    // is finished by a later call.
    for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
      const std::string line = partial_.substr(0, nl);
      partial_.erase(0, nl + 1);
      const std::size_t at = line.find("\"fileName\":\"");
      if (at != std::string::npos) {
        // 12 is the length of the search text with its quotes. In {"fileName":"W7.ZIP"} the match
        // is at 1, the name starts at 13 and the closing quote is at 19, which yields W7.ZIP.
        const std::size_t from = at + 12;
        arrived[line.substr(from, line.find('"', from) - from)] = now;
      }
    }
  }
  pid_t pid() const { return pid_; }
  // Ends it and returns its processor time over its whole life.
  double end() {
    // The class has no destructor, so each Watch that was started needs exactly one call of end:
    // it stops the child, reaps it and closes the pipe.
    kill(pid_, SIGTERM);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of the child it reaps, so the children of earlier measurements do
    // not get mixed into the figure.
    wait4(pid_, &status, 0, &usage);
    close(out_);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }

private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string partial_;
};

void BenchWatch() {
  bbsdata::ScratchDir scratch;
  std::string error;
  const std::string board = (scratch.path() / "board").string();
  if (!bbsdata::MakeSampleBoard(board, false, error)) {
    std::printf("no sample board: %s\n", error.c_str());
    return;
  }
  const std::string inbox = (scratch.path() / "inbox").string();
  fs::create_directories(inbox);
  constexpr int kFiles = 500;
  // This must agree with the "1" handed to both watches and with the label of the ratio, because
  // it is subtracted from each measured time.
  constexpr double kSettle = 1.0;
  const std::string body(16 * 1024, 'w');
  Watch watch(board, inbox, "1");
  std::map<std::string, Clock::time_point> closed, arrived;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "W" + std::to_string(i) + ".ZIP";
    WriteFile(fs::path(inbox) / name, body);
    // The wait is counted from the moment the file has been written in full, so the writing itself
    // is not part of the latency.
    closed[name] = Clock::now();
    // Deadlines are reckoned from the common start, not from the previous file, so one slow write
    // does not delay the rest. File 0 has until 10 ms and file 499 until 5,000 ms.
    const auto next = start + std::chrono::milliseconds(10 * (i + 1));
    // The rest of each slot is spent polling, so lines are stamped soon after they arrive instead
    // of waiting in the pipe until the writing is over.
    while (Clock::now() < next) {
      watch.poll(
          arrived,
          static_cast<int>(
              std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count()));
    }
  }
  // The last files still have to settle after the writing ends. The limit of 30 seconds keeps a
  // lost file from holding the benchmark up forever.
  const Clock::time_point guard = Clock::now() + std::chrono::seconds(30);
  while (arrived.size() < kFiles && Clock::now() < guard) {
    watch.poll(arrived, 100);
  }
  std::vector<double> latency;
  for (const auto &[name, at] : closed) {
    if (const auto it = arrived.find(name); it != arrived.end()) {
      // A file closed at 2.000 s whose line is read at 3.045 s counts as 0.045 s, the part beyond
      // the settle time.
      latency.push_back(std::chrono::duration<double>(it->second - at).count() - kSettle);
    }
  }
  std::sort(latency.begin(), latency.end());
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  // The watch is ended before the check below, so the child is also reaped when that check returns
  // early.
  const double cpu = watch.end();
  // The indices used below need a full, non-empty list: with 500 entries the median is at 250 and
  // the 99th percentile at 495.
  if (latency.size() != kFiles) {
    std::printf("watch FAILED: %zu of %d files registered\n", latency.size(), kFiles);
    return;
  }
  std::printf("watch: %d files of 16 KiB written at 100 a second, all registered; past the "
              "settle time: median %.1f ms, 99th %.1f ms, max %.1f ms; CPU %.2f s over %.1f s\n",
              kFiles, latency[latency.size() / 2] * 1e3, latency[latency.size() * 99 / 100] * 1e3,
              latency.back() * 1e3, cpu, wall);
  PrintRatio("watch at 100 files/s, worst settle-to-line", latency.back(), "s",
             "the settle time (--settle 1)", kSettle);

  // Idle: nothing arrives; the watch blocks in poll without a timeout.
  Watch idle(board, inbox, "1");
  // These 300 ms belong to the measured span, because end reports the processor time of the
  // child's whole life. That is why 0.3 is added to kIdle in the figures below, and the two must
  // change together.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  constexpr double kIdle = 5.0;
  std::this_thread::sleep_for(std::chrono::duration<double>(kIdle));
  const double idleCpu = idle.end();
  std::printf("watch idle: %.4f s of CPU over %.1f s, start-up included (%.3f %%)\n", idleCpu,
              kIdle + 0.3, 100 * idleCpu / (kIdle + 0.3));
  PrintRatio("watch idle, CPU time (start-up included)", idleCpu, "s", "the idle wall time",
             kIdle + 0.3);
}

} // namespace

// The two measurements run one after the other so that they do not compete for the processor. The
// exit status is 0 even when the watch reports missing files; only the printed text tells.
int main() {
  BenchCheckArchives();
  BenchWatch();
  return 0;
}
