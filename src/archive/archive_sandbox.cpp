// The children that read archives. A child is forked with the limits set on itself, reads its
// batch of archives one after the other and sends each result down a pipe as soon as it has
// it. The parent keeps the wall clock: a child that sends nothing for longer than one archive's
// time is killed with its whole process group.
#include "archive/archive_reader.h"

#include "dos/host_io.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace cvfb::archive {

#if defined(__SANITIZE_ADDRESS__)
#define CV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CV_SANITIZED 1
#endif
#endif

bool AddressSpaceLimited() {
#ifdef CV_SANITIZED
  return false;
#else
  return true;
#endif
}

namespace {

using Clock = std::chrono::steady_clock;

// One result on the pipe: a fixed header, then the member name, the format and the bytes.
struct WireHeader {
  uint32_t index;
  uint8_t outcome;
  uint8_t formatSize;
  uint16_t memberSize;
  uint32_t byteCount;
};
constexpr std::size_t kMaxFormatSize = 16;
constexpr std::size_t kMaxMemberNameSize = 4096;

std::string Encode(std::size_t index, const ArchiveDescription &result) {
  const std::string member = result.member.substr(0, kMaxMemberNameSize);
  const std::string format = result.format.substr(0, kMaxFormatSize);
  const WireHeader header{static_cast<uint32_t>(index), static_cast<uint8_t>(result.outcome),
                          static_cast<uint8_t>(format.size()), static_cast<uint16_t>(member.size()),
                          static_cast<uint32_t>(result.bytes.size())};
  std::string wire(reinterpret_cast<const char *>(&header), sizeof header);
  return wire + member + format + result.bytes;
}

// The results of one child as they arrive. Anything a healthy child could not have sent (an
// index out of turn, sizes past the caps) makes the stream bad, and the child is treated as
// having died there.
class WireReader {
public:
  WireReader(std::size_t memberCap) : memberCap_(memberCap) {}

  void append(const char *data, std::size_t n) { buffer_.append(data, n); }
  bool bad() const { return bad_; }

  std::optional<ArchiveDescription> next(std::size_t expectedIndex) {
    WireHeader header;
    if (bad_ || buffer_.size() < sizeof header)
      return std::nullopt;
    std::memcpy(&header, buffer_.data(), sizeof header);
    if (header.index != expectedIndex ||
        header.outcome > static_cast<uint8_t>(ArchiveOutcome::kReadWhole) ||
        header.formatSize > kMaxFormatSize || header.memberSize > kMaxMemberNameSize ||
        header.byteCount > memberCap_) {
      bad_ = true;
      return std::nullopt;
    }
    const std::size_t total =
        sizeof header + header.memberSize + header.formatSize + header.byteCount;
    if (buffer_.size() < total)
      return std::nullopt;
    ArchiveDescription result;
    result.outcome = static_cast<ArchiveOutcome>(header.outcome);
    std::size_t at = sizeof header;
    result.member = buffer_.substr(at, header.memberSize);
    at += header.memberSize;
    result.format = buffer_.substr(at, header.formatSize);
    at += header.formatSize;
    result.bytes = buffer_.substr(at, header.byteCount);
    buffer_.erase(0, total);
    return result;
  }

private:
  std::size_t memberCap_;
  std::string buffer_;
  bool bad_ = false;
};

// Pages of address space the process has mapped now.
std::size_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void SetLimit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  setrlimit(resource, &limit);
}

double CpuSecondsUsed() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The limits of a child reading `count` archives. The processor-time hard limit covers the
// whole batch; the soft limit is moved up before each archive (allowArchive). No file may be
// written, not even a core dump.
void LimitChild(const ArchiveLimits &limits, std::size_t count, std::size_t mappedAtFork) {
  SetLimit(RLIMIT_FSIZE, 0, 0);
  SetLimit(RLIMIT_CORE, 0, 0);
  if (AddressSpaceLimited()) {
    const rlim_t bytes = mappedAtFork + limits.addressSpace;
    SetLimit(RLIMIT_AS, bytes, bytes);
  }
  const rlim_t cpu = static_cast<rlim_t>(CpuSecondsUsed()) + 1 + limits.cpuSeconds * count;
  SetLimit(RLIMIT_CPU, cpu, cpu);
}

void AllowArchive(const ArchiveLimits &limits) {
  rlimit cpu{};
  getrlimit(RLIMIT_CPU, &cpu);
  // Whole seconds only: the allowance is cpuSeconds give or take half a second.
  cpu.rlim_cur = std::min<rlim_t>(cpu.rlim_max,
                                  static_cast<rlim_t>(CpuSecondsUsed() + limits.cpuSeconds + 0.5));
  setrlimit(RLIMIT_CPU, &cpu);
  const auto ms = limits.wallTime.count();
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// The signals the limits raise end the child the default way; nothing the program itself had
// blocked or caught carries over.
void ResetSignals() {
  for (int sig : {SIGALRM, SIGXCPU, SIGXFSZ, SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void RunChild(const std::vector<std::string> &paths,
                           const std::vector<std::size_t> &batch, const ArchiveLimits &limits,
                           const ArchiveReaderFn &reader, const std::string &workDir, int out,
                           std::size_t mappedAtFork) {
  // It keeps its own pipe, as descriptor 3, and no other of the program's descriptors: not the
  // read ends of its siblings' pipes, nor anything the program had open.
  if (out != 3) {
    dup2(out, 3);
    out = 3;
  }
  close_range(4, ~0U, 0);
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  ResetSignals();
  LimitChild(limits, batch.size(), mappedAtFork);
  for (std::size_t index : batch) {
    AllowArchive(limits);
    ArchiveDescription result;
    try {
      result = reader(paths[index], workDir);
    } catch (...) {
      result = ArchiveDescription{}; // kDamaged: the reader ran out of memory or threw
    }
    const std::string wire = Encode(index, result);
    if (!dos::WriteFull(out, wire.data(), wire.size()))
      _exit(1);
  }
  _exit(0);
}

// A private directory for the external reader, removed with whatever it left there.
class WorkDir {
public:
  explicit WorkDir(bool wanted) {
    if (!wanted)
      return;
    // Without a usable temporary directory the external reader is not run (kNoReader).
    const std::optional<std::string> tmp = dos::TemporaryDirectory();
    if (!tmp)
      return;
    std::string pattern = dos::JoinHost(*tmp, "cvfb-read-XXXXXX");
    if (mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
  }
  ~WorkDir() {
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }
  WorkDir(const WorkDir &) = delete;
  WorkDir &operator=(const WorkDir &) = delete;
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

ArchiveOutcome DeathOutcome(int status, bool killedForTime) {
  if (killedForTime)
    return ArchiveOutcome::kTimedOut;
  if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGALRM))
    return ArchiveOutcome::kTimedOut;
  return ArchiveOutcome::kDamaged;
}

// One child at work on its batch, and what it has sent of it so far.
struct Reading {
  Reading(std::vector<std::size_t> batch, std::size_t memberCap, bool external)
      : batch(std::move(batch)), wire(memberCap), work(external) {}

  std::vector<std::size_t> batch;
  WireReader wire;
  WorkDir work; // removed once the child is reaped, with what its external reader left
  pid_t pid = -1;
  int pipe = -1; // the read end
  std::size_t received = 0;
  Clock::time_point deadline;
  bool ended = false; // its pipe closed, or it sent what no healthy child sends
};

// The children of one call, all forked and waited on by the caller's thread: up to
// ArchiveLimits::children at once, each read as it sends, each killed when it sends nothing for
// one archive's time. No other thread forks them, so a child starts as a copy of a process with
// one thread, and none holds a sibling's pipe. The results reach `done` in the order of the
// archives, whichever child finishes first.
class Readings {
public:
  Readings(const std::vector<std::string> &paths, const ArchiveLimits &limits,
           const ArchiveResultFn &done, const ArchiveReaderFn &reader, bool external)
      : paths_(paths), limits_(limits), done_(done), reader_(reader), external_(external),
        results_(paths.size()) {}

  void run(std::deque<std::vector<std::size_t>> batches) {
    queue_ = std::move(batches);
    const std::size_t most = std::max<std::size_t>(limits_.children, 1);
    while (!queue_.empty() || !running_.empty()) {
      while (running_.size() < most && !queue_.empty()) {
        std::vector<std::size_t> batch = std::move(queue_.front());
        queue_.pop_front();
        start(std::move(batch));
      }
      if (!running_.empty())
        waitForAny();
    }
  }

private:
  void start(std::vector<std::size_t> batch) {
    auto reading = std::make_unique<Reading>(std::move(batch), limits_.memberBytes, external_);
    int fds[2];
    const std::size_t mapped = MappedBytes();
    if (pipe2(fds, O_CLOEXEC) != 0) {
      failAt(*reading, 0, ArchiveOutcome::kDamaged);
      return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      RunChild(paths_, reading->batch, limits_, reader_, reading->work.path(), fds[1], mapped);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      failAt(*reading, 0, ArchiveOutcome::kDamaged);
      return;
    }
    setpgid(pid, pid); // also here, so that a kill of the group can never miss the child
    reading->pid = pid;
    reading->pipe = fds[0];
    reading->deadline = Clock::now() + limits_.wallTime;
    running_.push_back(std::move(reading));
  }

  // Waits until a child sends, ends or runs out of time, and settles every child that did.
  void waitForAny() {
    Clock::time_point soonest = Clock::time_point::max();
    std::vector<pollfd> polled;
    for (const auto &reading : running_) {
      polled.push_back({reading->pipe, POLLIN, 0});
      soonest = std::min(soonest, reading->deadline);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
    // Polled even when a deadline has passed, so that what a child sent in time is read first.
    const int ready = poll(polled.data(), polled.size(), left > 0 ? static_cast<int>(left) + 1 : 0);
    if (ready < 0 && errno == EINTR)
      return;
    const Clock::time_point now = Clock::now();
    for (std::size_t i = running_.size(); i-- > 0;) {
      Reading &reading = *running_[i];
      if (ready > 0 && polled[i].revents != 0)
        receive(reading);
      const bool outOfTime =
          !reading.ended && reading.received < reading.batch.size() && now >= reading.deadline;
      if (reading.ended || reading.received == reading.batch.size() || outOfTime) {
        finish(reading, outOfTime);
        running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }

  void receive(Reading &reading) {
    char buffer[16 * 1024];
    const ssize_t n = read(reading.pipe, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      return;
    if (n <= 0) {
      reading.ended = true;
      return;
    }
    reading.wire.append(buffer, static_cast<std::size_t>(n));
    while (reading.received < reading.batch.size()) {
      std::optional<ArchiveDescription> result = reading.wire.next(reading.batch[reading.received]);
      if (!result)
        break;
      settle(reading.batch[reading.received++], std::move(*result));
      reading.deadline = Clock::now() + limits_.wallTime;
    }
    if (reading.wire.bad())
      reading.ended = true;
  }

  // Reaps the child. When it did not send all its batch, the archive it was reading has its
  // outcome and the ones behind it are read again, one child each.
  void finish(Reading &reading, bool killedForTime) {
    close(reading.pipe);
    // The whole group, also when all was sent: nothing the child started outlives it.
    kill(-reading.pid, SIGKILL);
    kill(reading.pid, SIGKILL);
    int status = 0;
    while (waitpid(reading.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (reading.received < reading.batch.size())
      failAt(reading, reading.received, DeathOutcome(status, killedForTime));
  }

  void failAt(const Reading &reading, std::size_t at, ArchiveOutcome outcome) {
    ArchiveDescription result;
    result.outcome = outcome;
    settle(reading.batch[at], std::move(result));
    for (std::size_t i = reading.batch.size(); i-- > at + 1;)
      queue_.push_front({reading.batch[i]});
  }

  // Keeps a result until those before it are in, then hands it on.
  void settle(std::size_t index, ArchiveDescription result) {
    results_[index] = std::move(result);
    for (; next_ < results_.size() && results_[next_]; ++next_) {
      ArchiveDescription ready = std::move(*results_[next_]);
      results_[next_].reset();
      done_(next_, std::move(ready));
    }
  }

  const std::vector<std::string> &paths_;
  const ArchiveLimits &limits_;
  const ArchiveResultFn &done_;
  const ArchiveReaderFn &reader_;
  const bool external_;
  std::deque<std::vector<std::size_t>> queue_;
  std::vector<std::unique_ptr<Reading>> running_;
  std::vector<std::optional<ArchiveDescription>> results_;
  std::size_t next_ = 0;
};

} // namespace

void ReadArchiveDescriptionsBounded(const std::vector<std::string> &hostPaths, FinalLink link,
                                    const ArchiveLimits &limits, const ArchiveResultFn &done,
                                    const ArchiveReaderFn &given) {
  const ArchiveReaderFn reader =
      given ? given : [link, &limits](const std::string &hostPath, const std::string &workDir) {
        return ReadArchiveDescription(hostPath, link, limits, workDir);
      };
  const std::size_t batchSize = std::max<std::size_t>(limits.batchSize, 1);
  const bool external = access(limits.unarPath.c_str(), X_OK) == 0;
  std::deque<std::vector<std::size_t>> batches;
  for (std::size_t start = 0; start < hostPaths.size(); start += batchSize) {
    std::vector<std::size_t> batch;
    for (std::size_t i = start; i < std::min(start + batchSize, hostPaths.size()); ++i)
      batch.push_back(i);
    batches.push_back(std::move(batch));
  }
  Readings(hostPaths, limits, done, reader, external).run(std::move(batches));
}

void ReadArchivesWholeBounded(const std::vector<std::string> &hostPaths, FinalLink link,
                              const ArchiveLimits &limits, const ArchiveResultFn &done) {
  ReadArchiveDescriptionsBounded(
      hostPaths, link, limits, done,
      [link, &limits](const std::string &hostPath, const std::string &workDir) {
        return ReadArchiveWhole(hostPath, link, limits, workDir);
      });
}

} // namespace cvfb::archive
