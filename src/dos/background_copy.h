// The copies of files into new files of a directory, made on a second thread while the caller
// goes on with other work (registering the file copied before). Copies are made one at a time, in
// the order they are started, by CopyIntoUnnamedFile; the caller names each with NameCopy.
#pragma once

#include "dos/file_access.h"
#include "dos/host_directory.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace cvfb::dos {

class BackgroundCopy {
public:
  struct Result {
    SourceFile source; // open when the source could be opened; it holds the size copied
    UnnamedCopy copy;
  };

  // Sources are opened in `sourceDirFd`, copies made in `destDirFd` with `access` (the rule for
  // a new file of that directory, looked at once by the caller; nullopt where it could not be);
  // both stay open meanwhile. A source that is a symbolic link is opened only with `followLinks`
  // (SourceFile::open).
  BackgroundCopy(int sourceDirFd, int destDirFd, const std::optional<FileAccess> &access,
                 bool followLinks = false);
  // Copies in flight are completed, never cut off; their results are the caller's to collect
  // first. A copy started and not yet begun by the thread is not made.
  ~BackgroundCopy();
  BackgroundCopy(const BackgroundCopy &) = delete;
  BackgroundCopy &operator=(const BackgroundCopy &) = delete;

  // Starts copying `sourceName` for `destName` once the copies started before it are made: a
  // copy may be started while the one before is under way, so that the thread goes from one to
  // the next without waiting for the caller. The source is opened here, on the caller's thread.
  // Where no thread can be started, the copy is made here and now.
  void start(const std::string &sourceName, const std::string &destName);
  // The same for a source the caller opened (SourceFile::open; one that failed fails the copy).
  void start(SourceFile source, const std::string &destName);
  // The copies started and not yet collected.
  int outstanding() const { return outstanding_; }
  // Takes back the copy started last when the thread has not begun it; true when it was taken
  // back, and nothing of it was made.
  bool cancelLast();
  // The result of the oldest copy not yet collected, once it is complete.
  Result wait();
  // Sleeps until the oldest `n` copies not yet collected are complete (all of them, when fewer
  // are outstanding), woken once rather than by each copy; their results are then collected by
  // wait() without waiting.
  void waitForCopies(int n);

private:
  struct Job {
    SourceFile source; // opened by the caller, so that the thread does only the copy
    std::string destName;
  };
  Result copy(Job job) const;
  void work();
  bool startThread();

  const int sourceDirFd_, destDirFd_;
  const std::optional<FileAccess> access_;
  const bool followLinks_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable jobPosted_, resultMade_;
  std::deque<Job> jobs_;       // handed to the thread, not yet taken
  std::deque<Result> results_; // made by the thread, not yet collected
  int outstanding_ = 0;        // started and not collected (the caller's count)
  std::size_t awaited_ = 1;    // the results the caller sleeps for; the thread wakes it then
  bool quit_ = false;
  // Set with jobs_, read without the mutex by the thread watching for its next job.
  std::atomic<bool> jobWaiting_{false};
};

} // namespace cvfb::dos
