// An inbox directory that files arrive in by other roads (FTP, a file-echo processor, a copy),
// watched with inotify for the files that are complete: a file is settled when its size and
// modification time have not changed for the settle time and no process has it open for
// writing. The inbox may be removed and made again; the watch waits for it to come back.
//
// Open for writing is decided in two steps. A write lease (F_SETLEASE F_WRLCK) is granted only
// when no other descriptor anywhere has the file open: when this process gets one (it owns the
// file, or runs as root), the file is settled and the lease given back at once. When the lease
// is refused (someone has the file open, perhaps only reading it, or the file is another user's)
// a scan of /proc/<pid>/fd and fdinfo decides: a file some process holds open with O_WRONLY or
// O_RDWR is not settled. The scan sees the processes this one may inspect (its own user's, or
// all as root); a writer it cannot see is covered by the settle time alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace cvfb::dos {

using FileId = std::pair<dev_t, ino_t>;
// Those of `files` (device, inode) that some process this one may inspect holds open for
// writing.
std::set<FileId> OpenForWriting(const std::set<FileId> &files);

class InboxWatch {
public:
  using Clock = std::chrono::steady_clock;

  InboxWatch(std::string dir, std::chrono::milliseconds settle);
  ~InboxWatch();
  InboxWatch(const InboxWatch &) = delete;
  InboxWatch &operator=(const InboxWatch &) = delete;

  // Sets up inotify; false with `error` when the kernel gives none. A missing inbox is waited for.
  bool start(std::string &error);

  // Blocks until at least one file has settled, or `wakeFd` (a signalfd, or -1) is readable;
  // then returns the settled names (possibly none when woken), oldest first. The wait blocks in
  // poll with no timeout while nothing is pending, and otherwise only until the nearest settle
  // deadline.
  std::vector<std::string> wait(int wakeFd);

  // True when `name` is still the file that settled: same inode, size and time. Files are taken
  // one after another, so each is looked at again just before it is taken.
  bool unchangedSinceSettled(const std::string &name) const;
  // A settled file that was not taken and must not be offered again until it changes (a name
  // the area already has, a test it failed without a quarantine).
  void hold(const std::string &name);
  // A settled file that was not taken for a reason that may pass (the base in use): offered
  // again after another settle time.
  void retryLater(const std::string &name);

  // A settled file that was taken (moved out, or quarantined).
  void forget(const std::string &name) { settledStates_.erase(name); }

  bool inboxPresent() const { return inboxWd_ >= 0; }
  const std::string &dir() const { return dir_; }

private:
  struct FileState {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    int64_t mtimeNs = -1;
    bool operator==(const FileState &) const = default;
  };
  struct Pending {
    FileState state;
    Clock::time_point stableSince;
    uint64_t order = 0;
  };

  void lookForInbox();
  bool addInboxWatch();
  void inboxGone(bool watchRemoved);
  void rescan();
  void note(const std::string &name);
  void readEvents();
  std::vector<std::string> settled();
  int timeoutMs() const;
  bool stateOf(const std::string &name, FileState &state) const;

  std::string dir_, parent_, leaf_;
  std::chrono::milliseconds settle_;
  int fd_ = -1;
  int inboxWd_ = -1;
  int parentWd_ = -1;
  std::map<std::string, Pending> pending_;
  std::map<std::string, FileState> held_;
  std::map<std::string, FileState> settledStates_;
  uint64_t nextOrder_ = 0;
};

} // namespace cvfb::dos
