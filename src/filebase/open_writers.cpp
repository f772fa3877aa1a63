#include "filebase/open_writers.h"

#include "dos/proc_files.h"
#include "filebase/base_lock.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace cvfb::filebase {

namespace {

std::chrono::milliseconds gWait{2000};

enum class Lease { kGranted, kRefusedForWriters, kUnavailable };

Lease ProbeLease(int fd) {
  // A lease broken while it is held is told by a signal, SIGIO unless another is set, whose
  // default would end the program: SIGURG is ignored by default. The lease is given up at once.
  ::fcntl(fd, F_SETSIG, SIGURG);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return Lease::kGranted;
  }
  return errno == EAGAIN || errno == EBUSY ? Lease::kRefusedForWriters : Lease::kUnavailable;
}

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId &) const = default;
};

// What one process holds: a descriptor of the file open for writing, and whether it has the
// lock file of the file's directory open, as every cvfbedit process with a base open has.
struct Holding {
  bool writes = false;
  bool holdsLockFile = false;
};

Holding HoldingOf(const std::string &pid, const FileId &file, const std::optional<FileId> &lock) {
  Holding holding;
  dos::ForEachOpenFile(pid, [&](const char *fd, const struct stat &st) {
    const FileId id{st.st_dev, st.st_ino};
    if (lock && id == *lock) {
      holding.holdsLockFile = true;
    } else if (id == file) {
      holding.writes = holding.writes || dos::OpenedForWriting(pid, fd);
    }
  });
  return holding;
}

// The writers of the file /proc shows. A cvfbedit process (this one included) is no writer
// to fear: its writes look whether the file is still the one at its path, and open the base
// in place afresh when a pack replaced it; it is told by the lock file it holds open.
struct Writers {
  bool foreign = false; // a writer that is no cvfbedit process
  bool ours = false;    // a cvfbedit process writing, or this one
};

Writers WritersOf(const FileId &file, const std::optional<FileId> &lock) {
  Writers writers;
  const std::string self = std::to_string(::getpid());
  dos::ForEachProcess([&](const std::string &pid) {
    const Holding holding = HoldingOf(pid, file, lock);
    if (!holding.writes) {
      return true;
    }
    if (pid == self || holding.holdsLockFile) {
      writers.ours = true;
      return true;
    }
    writers.foreign = true;
    return false;
  });
  return writers;
}

std::optional<FileId> LockFileBeside(const std::string &host) {
  const std::size_t cut = host.find_last_of('/');
  const std::string lock =
      (cut == std::string::npos ? std::string() : host.substr(0, cut + 1)) + kLockFileName;
  struct stat st;
  if (::stat(lock.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return FileId{st.st_dev, st.st_ino};
}

} // namespace

OpenWriters LookForOpenWriters(const dos::Dos &dos, std::string_view path) {
  const auto host = dos.hostPath(path);
  if (!host) {
    return OpenWriters::kMissing;
  }
  const int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) {
      ::close(fd);
    }
    return OpenWriters::kMissing;
  }
  const Lease lease = ProbeLease(fd);
  ::close(fd);
  if (lease == Lease::kGranted) {
    return OpenWriters::kNone;
  }
  // The lease says only that someone writes; /proc says who, as far as it lets us see. Where
  // leases are unavailable it is all there is.
  const Writers writers = WritersOf(FileId{st.st_dev, st.st_ino}, LockFileBeside(*host));
  if (writers.foreign) {
    return OpenWriters::kHeld;
  }
  // A refused lease with no writer in sight is a writer /proc does not show (another user's).
  return lease == Lease::kRefusedForWriters && !writers.ours ? OpenWriters::kHeld
                                                             : OpenWriters::kNone;
}

OpenWriters WaitForNoOpenWriters(const dos::Dos &dos, std::string_view path,
                                 std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const OpenWriters found = LookForOpenWriters(dos, path);
    if (found != OpenWriters::kHeld || std::chrono::steady_clock::now() >= deadline) {
      return found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::chrono::milliseconds OpenWriterWait() { return gWait; }
void SetOpenWriterWait(std::chrono::milliseconds wait) { gWait = wait; }

std::string HeldOpenMessage(std::string_view fileName) {
  return std::string(fileName) +
         " is held open for writing by another program (a board node?), so it cannot be "
         "replaced: nothing was changed, try again when it is closed";
}

} // namespace cvfb::filebase
