#include "dos/background_copy.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <system_error>
#include <utility>

namespace cvfb::dos {

namespace {

// The caller hands the next copy over while the thread is still on the one before, so the
// thread rarely waits for it; when it does (after a long copy, which the caller waited for
// asleep), the hand-over is a matter of the caller's registration of a file, some tens of
// microseconds, less than a thread takes to be woken from sleep on a virtual machine. The thread
// therefore watches for its next job this long before it sleeps. The caller never watches: what
// it waits for is the copy, and the thread goes on to the next copy without it.
constexpr std::chrono::microseconds kWatchFor{250};

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void WatchBriefly(const std::atomic<bool> &flag) {
  const auto until = std::chrono::steady_clock::now() + kWatchFor;
  while (!flag.load(std::memory_order_acquire)) {
    for (int i = 0; i < 64; ++i) {
      Pause();
    }
    if (std::chrono::steady_clock::now() >= until) {
      return;
    }
  }
}

} // namespace

BackgroundCopy::BackgroundCopy(int sourceDirFd, int destDirFd,
                               const std::optional<FileAccess> &access, bool followLinks)
    : sourceDirFd_(sourceDirFd), destDirFd_(destDirFd), access_(access), followLinks_(followLinks) {
}

BackgroundCopy::~BackgroundCopy() {
  if (!thread_.joinable()) {
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    jobs_.clear();
    quit_ = true;
    jobWaiting_.store(true, std::memory_order_release);
  }
  jobPosted_.notify_one();
  thread_.join();
}

// A source that did not open fails the copy.
BackgroundCopy::Result BackgroundCopy::copy(Job job) const {
  Result result;
  result.source = std::move(job.source);
  result.copy = CopyIntoUnnamedFile(result.source, destDirFd_, job.destName, access_);
  return result;
}

// The thread is started with every signal blocked and keeps them so: a signal is taken by the
// thread that decides when the program may end (between two files, never in a copy), and no
// handler of the program runs on this one.
bool BackgroundCopy::startThread() {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  bool started = true;
  try {
    thread_ = std::thread([this] { work(); });
  } catch (const std::system_error &) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

void BackgroundCopy::start(const std::string &sourceName, const std::string &destName) {
  SourceFile source;
  source.open(sourceDirFd_, sourceName, followLinks_);
  start(std::move(source), destName);
}

void BackgroundCopy::start(SourceFile source, const std::string &destName) {
  ++outstanding_;
  Job job{std::move(source), destName};
  if (!thread_.joinable() && !startThread()) {
    Result made = copy(std::move(job));
    const std::lock_guard lock(mutex_);
    results_.push_back(std::move(made));
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    jobWaiting_.store(true, std::memory_order_release);
  }
  jobPosted_.notify_one();
}

bool BackgroundCopy::cancelLast() {
  const std::lock_guard lock(mutex_);
  if (jobs_.empty()) {
    return false;
  }
  jobs_.pop_back();
  jobWaiting_.store(!jobs_.empty(), std::memory_order_relaxed);
  --outstanding_;
  return true;
}

BackgroundCopy::Result BackgroundCopy::wait() {
  if (outstanding_ == 0) {
    return Result{};
  }
  std::unique_lock lock(mutex_);
  resultMade_.wait(lock, [this] { return !results_.empty(); });
  Result result = std::move(results_.front());
  results_.pop_front();
  --outstanding_;
  return result;
}

void BackgroundCopy::waitForCopies(int n) {
  if (n <= 0 || outstanding_ == 0) {
    return;
  }
  const auto wanted = static_cast<std::size_t>(std::min(n, outstanding_));
  std::unique_lock lock(mutex_);
  awaited_ = wanted;
  resultMade_.wait(lock, [&] { return results_.size() >= wanted; });
  awaited_ = 1;
}

void BackgroundCopy::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty() && !quit_) {
      lock.unlock();
      WatchBriefly(jobWaiting_);
      lock.lock();
      jobPosted_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    }
    if (quit_) {
      return;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    jobWaiting_.store(!jobs_.empty(), std::memory_order_relaxed);
    lock.unlock();
    Result result = copy(std::move(job));
    lock.lock();
    results_.push_back(std::move(result));
    if (results_.size() >= awaited_) {
      resultMade_.notify_one();
    }
  }
}

} // namespace cvfb::dos
