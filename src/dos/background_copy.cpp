#include "dos/background_copy.h"

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <system_error>
#include <utility>

namespace cvfb::dos {

namespace {

// A small file's copy and a file's registration each take some tens of microseconds, less than
// a thread takes to be woken from sleep on a virtual machine. Each side therefore watches for
// the other for about as long as the longer of the two steps, and only then sleeps: for a run of
// small files neither thread sleeps, and a long copy costs only this much watching.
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

BackgroundCopy::BackgroundCopy(int sourceDirFd, int destDirFd, bool followLinks)
    : sourceDirFd_(sourceDirFd), destDirFd_(destDirFd), followLinks_(followLinks) {}

BackgroundCopy::~BackgroundCopy() {
  if (!thread_.joinable()) {
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
    jobPosted_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
  thread_.join();
}

BackgroundCopy::Result BackgroundCopy::copy(const Job &job) const {
  Result result;
  result.source.open(sourceDirFd_, job.sourceName,
                     followLinks_); // a source that did not open fails the copy
  result.copy = CopyIntoUnnamedFile(result.source, destDirFd_, job.destName);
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
  started_ = true;
  if (!thread_.joinable() && !startThread()) {
    result_ = copy(Job{sourceName, destName});
    resultReady_.store(true, std::memory_order_release);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    job_ = Job{sourceName, destName};
    jobPosted_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

BackgroundCopy::Result BackgroundCopy::wait() {
  if (!started_) {
    return Result{};
  }
  WatchBriefly(resultReady_);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return result_.has_value(); });
  Result result = std::move(*result_);
  result_.reset();
  resultReady_.store(false, std::memory_order_relaxed);
  started_ = false;
  return result;
}

void BackgroundCopy::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    lock.unlock();
    WatchBriefly(jobPosted_);
    lock.lock();
    changed_.wait(lock, [this] { return quit_ || job_.has_value(); });
    if (job_) {
      const Job job = std::move(*job_);
      job_.reset();
      jobPosted_.store(false, std::memory_order_relaxed);
      lock.unlock();
      Result result = copy(job);
      lock.lock();
      result_ = std::move(result);
      resultReady_.store(true, std::memory_order_release);
      changed_.notify_all();
    } else if (quit_) {
      return;
    }
  }
}

} // namespace cvfb::dos
