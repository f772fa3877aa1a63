// The children that read archives. A child is forked with the limits set on itself, reads its
// batch of archives one after the other and sends each result down a pipe as soon as it has
// it. The parent keeps the wall clock: a child that sends nothing for longer than one archive's
// time is killed with its whole process group.
#include "archive/archive_reader.h"

#include "dos/host_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
                           std::size_t mappedAtFork, bool closeOthers) {
  // Forked beside other readers' children (several at once), it holds copies of their pipes'
  // write ends, which would hide a dying sibling's end from its parent: all go but its own.
  if (closeOthers) {
    if (out != 3) {
      dup2(out, 3);
      out = 3;
    }
    close_range(4, ~0U, 0);
  }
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

// Runs one child over `batch`; returns how many of its archives got a result. When that is not
// all, the archive behind them has been given its outcome too, so the caller retries only the
// ones after it.
std::size_t RunBatch(const std::vector<std::string> &paths, const std::vector<std::size_t> &batch,
                     const ArchiveLimits &limits, const ArchiveResultFn &done,
                     const ArchiveReaderFn &reader, const std::string &workDir, bool closeOthers) {
  const auto fail = [&](std::size_t at, ArchiveOutcome outcome) {
    ArchiveDescription result;
    result.outcome = outcome;
    done(batch[at], std::move(result));
  };
  int fds[2];
  const std::size_t mapped = MappedBytes();
  if (pipe2(fds, O_CLOEXEC) != 0) {
    fail(0, ArchiveOutcome::kDamaged);
    return 0;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RunChild(paths, batch, limits, reader, workDir, fds[1], mapped, closeOthers);
  }
  close(fds[1]);
  if (pid > 0)
    setpgid(pid, pid); // also here, so that a kill of the group can never miss the child
  if (pid < 0) {
    close(fds[0]);
    fail(0, ArchiveOutcome::kDamaged);
    return 0;
  }
  WireReader wire(limits.memberBytes);
  std::size_t received = 0;
  bool killedForTime = false;
  Clock::time_point deadline = Clock::now() + limits.wallTime;
  char buffer[16 * 1024];
  while (received < batch.size() && !wire.bad()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left) + 1) : 0;
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0) {
      killedForTime = true;
      break;
    }
    const ssize_t n = ready < 0 ? -1 : read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    wire.append(buffer, static_cast<std::size_t>(n));
    while (received < batch.size()) {
      std::optional<ArchiveDescription> result = wire.next(batch[received]);
      if (!result)
        break;
      done(batch[received++], std::move(*result));
      deadline = Clock::now() + limits.wallTime;
    }
  }
  close(fds[0]);
  if (received < batch.size()) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (received < batch.size())
    fail(received, DeathOutcome(status, killedForTime));
  return received;
}

} // namespace

namespace {

// One batch: a child for all of it, then, behind an archive that killed it, a child for each
// archive it had not reached.
void ReadBatch(const std::vector<std::string> &hostPaths, const std::vector<std::size_t> &batch,
               const ArchiveLimits &limits, const ArchiveResultFn &done,
               const ArchiveReaderFn &reader, bool external) {
  const WorkDir work(external);
  const bool closeOthers = limits.children > 1;
  const std::size_t received =
      RunBatch(hostPaths, batch, limits, done, reader, work.path(), closeOthers);
  for (std::size_t i = received + 1; i < batch.size(); ++i) {
    const WorkDir single(external);
    RunBatch(hostPaths, {batch[i]}, limits, done, reader, single.path(), closeOthers);
  }
}

// Several batches at once, each watched by a thread of its own; the results are handed to
// `done` on the caller's thread, batch after batch in order. The children fork from those
// threads and only read archives, which needs nothing but the allocator, kept usable across a
// fork by the C library.
void ReadBatchesAtOnce(const std::vector<std::string> &hostPaths,
                       const std::vector<std::vector<std::size_t>> &batches,
                       const ArchiveLimits &limits, const ArchiveResultFn &done,
                       const ArchiveReaderFn &reader, bool external) {
  using Results = std::vector<std::pair<std::size_t, ArchiveDescription>>;
  std::vector<Results> results(batches.size());
  std::vector<bool> finished(batches.size(), false);
  std::mutex mutex;
  std::condition_variable ready;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t b; (b = next++) < batches.size();) {
      Results mine;
      ReadBatch(
          hostPaths, batches[b], limits,
          [&mine](std::size_t index, ArchiveDescription result) {
            mine.emplace_back(index, std::move(result));
          },
          reader, external);
      const std::lock_guard<std::mutex> lock(mutex);
      results[b] = std::move(mine);
      finished[b] = true;
      ready.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::min(limits.children, batches.size()); ++i)
    threads.emplace_back(work);
  for (std::size_t b = 0; b < batches.size(); ++b) {
    Results mine;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ready.wait(lock, [&] { return finished[b]; });
      mine = std::move(results[b]);
    }
    // A batch's results are in the order its archives were read; the retried ones come after
    // the one that failed, so they are in order too.
    for (auto &[index, result] : mine)
      done(index, std::move(result));
  }
  for (std::thread &thread : threads)
    thread.join();
}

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
  std::vector<std::vector<std::size_t>> batches;
  for (std::size_t start = 0; start < hostPaths.size(); start += batchSize) {
    std::vector<std::size_t> batch;
    for (std::size_t i = start; i < std::min(start + batchSize, hostPaths.size()); ++i)
      batch.push_back(i);
    batches.push_back(std::move(batch));
  }
  if (limits.children > 1 && batches.size() > 1) {
    ReadBatchesAtOnce(hostPaths, batches, limits, done, reader, external);
    return;
  }
  for (const std::vector<std::size_t> &batch : batches)
    ReadBatch(hostPaths, batch, limits, done, reader, external);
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
