// The copy of one file into a new file of a directory, made on a second thread while the caller
// goes on with other work (registering the file copied before). Copies are made one at a time, in
// the order they are started, by CopyIntoUnnamedFile; the caller names each with NameCopy.
#pragma once

#include "dos/host_directory.h"

#include <atomic>
#include <condition_variable>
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

  // Sources are opened in `sourceDirFd`, copies made in `destDirFd`; both stay open meanwhile.
  // A source that is a symbolic link is opened only with `followLinks` (SourceFile::open).
  BackgroundCopy(int sourceDirFd, int destDirFd, bool followLinks = false);
  // A copy in flight is completed, never cut off; its result is the caller's to collect first.
  ~BackgroundCopy();
  BackgroundCopy(const BackgroundCopy &) = delete;
  BackgroundCopy &operator=(const BackgroundCopy &) = delete;

  // Starts copying `sourceName` for `destName`; the result of the copy before must have been
  // collected. Where no thread can be started, the copy is made here and now.
  void start(const std::string &sourceName, const std::string &destName);
  bool busy() const { return started_; }
  // The result of the copy started last, once it is complete.
  Result wait();

private:
  struct Job {
    std::string sourceName, destName;
  };
  Result copy(const Job &job) const;
  void work();
  bool startThread();

  const int sourceDirFd_, destDirFd_;
  const bool followLinks_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Job> job_;       // handed to the thread, not yet taken
  std::optional<Result> result_; // made by the thread, not yet collected
  bool started_ = false;         // a job was started and its result not collected
  bool quit_ = false;
  // Set with job_ and result_, read without the mutex by the side watching for them.
  std::atomic<bool> jobPosted_{false}, resultReady_{false};
};

} // namespace cvfb::dos
