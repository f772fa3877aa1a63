#include "filebase/base_lock.h"

#include "dos/host_io.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace cvfb::filebase {

namespace {

std::chrono::milliseconds gWait{3000};

// The lock files this process has open, by the DOS path they were found by. One stays open while
// a base of its data directory is open (pinned), so that a lock taken for each record written
// costs two fcntl calls and an fstat (or a stat), not a walk of the path and an open; otherwise
// it is closed when its last lock is given up.
struct LockFile {
  std::string host;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  int pins = 0;
};

std::map<std::string, LockFile> &LockFiles();

// A child made by fork shares the parent's open lock files, and one open file's locks never
// exclude each other: the child lets go of them and opens its own.
void ForgetLockFilesInChild() {
  for (auto &[path, file] : LockFiles()) {
    if (file.fd >= 0) {
      ::close(file.fd);
    }
  }
  LockFiles().clear();
}

std::map<std::string, LockFile> &LockFiles() {
  static std::map<std::string, LockFile> files = [] {
    ::pthread_atfork(nullptr, nullptr, ForgetLockFilesInChild);
    return std::map<std::string, LockFile>();
  }();
  return files;
}

// The areas this process holds, by lock file and area: one open file's locks never exclude each
// other, so a nested holder only counts.
std::map<std::string, int> &Depths() {
  static std::map<std::string, int> depths = [] {
    ::pthread_atfork(nullptr, nullptr, [] { Depths().clear(); });
    return std::map<std::string, int>();
  }();
  return depths;
}

struct flock ByteOf(unsigned area, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(area);
  lock.l_len = 1;
  return lock;
}

bool LocksHeldOn(const std::string &host) {
  const std::string prefix = host + ":";
  for (const auto &[key, depth] : Depths()) {
    if (key.compare(0, prefix.size(), prefix) == 0) {
      return true;
    }
  }
  return false;
}

// Closes the lock file once neither a lock nor a pin keeps it.
void CloseIfIdle(const std::string &dosPath) {
  const auto it = LockFiles().find(dosPath);
  if (it != LockFiles().end() && it->second.pins == 0 && !LocksHeldOn(it->second.host)) {
    ::close(it->second.fd);
    LockFiles().erase(it);
  }
}

// A lock file that still has a name is the one at its path unless it was renamed away or its
// directory was. cvfbedit alone makes the file and never renames or links it, and nothing else
// has a reason to; a moved directory is what kDescriptor leaves to its holders.
bool StillTheLockFile(const LockFile &file, LockFileCheck check) {
  struct stat st;
  if (check == LockFileCheck::kDescriptor) {
    return ::fstat(file.fd, &st) == 0 && st.st_nlink > 0;
  }
  return ::stat(file.host.c_str(), &st) == 0 && st.st_dev == file.device && st.st_ino == file.inode;
}

// The open lock file of `dataDir`, opened again when it is no longer the file its name stands
// for (one removed and made anew): two processes must lock the same file to exclude each other.
const LockFile *OpenLockFile(dos::Dos &dos, std::string_view dataDir, LockFileCheck check) {
  const std::string dosPath = std::string(dataDir) + kLockFileName;
  LockFile &file = LockFiles()[dosPath];
  if (file.fd >= 0 && StillTheLockFile(file, check)) {
    return &file;
  }
  if (file.fd >= 0 && !LocksHeldOn(file.host)) {
    ::close(file.fd);
  }
  // A descriptor still holding an outer holder's lock stays open until the process ends.
  const auto host = dos.hostPath(dosPath);
  if (!host) {
    dos.lastIoResult = dos::kIoInvalidDrive;
    return nullptr;
  }
  const int fd = ::open(host->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    dos.lastIoResult = dos::CodeForErrno(errno);
    if (fd >= 0) {
      ::close(fd);
    }
    return nullptr;
  }
  file = LockFile{*host, fd, st.st_dev, st.st_ino, file.pins};
  return &file;
}

bool LockWithin(int fd, unsigned area, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    struct flock lock = ByteOf(area, F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
      return true;
    }
    const bool busy = errno == EAGAIN || errno == EACCES || errno == EINTR;
    if (!busy || std::chrono::steady_clock::now() >= deadline) {
      errno = busy ? EAGAIN : errno;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

} // namespace

BaseLock::BaseLock(dos::Dos &dos, std::string_view dataDir, unsigned area, LockFileCheck check)
    : dosPath_(std::string(dataDir) + kLockFileName) {
  const LockFile *file = OpenLockFile(dos, dataDir, check);
  if (file == nullptr) {
    return;
  }
  key_ = file->host + ":" + std::to_string(area);
  int &depth = Depths()[key_];
  if (depth == 0 && !LockWithin(file->fd, area, gWait)) {
    dos.lastIoResult = errno == EAGAIN ? dos::kIoSharingViolation : dos::CodeForErrno(errno);
    Depths().erase(key_);
    CloseIfIdle(dosPath_);
    return;
  }
  fd_ = file->fd;
  area_ = area;
  ++depth;
  held_ = true;
}

BaseLock::~BaseLock() {
  if (!held_) {
    return;
  }
  auto it = Depths().find(key_);
  if (it != Depths().end() && --it->second == 0) {
    struct flock unlock = ByteOf(area_, F_UNLCK);
    ::fcntl(fd_, F_OFD_SETLK, &unlock);
    Depths().erase(it);
    CloseIfIdle(dosPath_);
  }
}

void PinLockFile(dos::Dos &dos, std::string_view dataDir) {
  const uint16_t before = dos.lastIoResult;
  // By its path: the lock file kept is then one of the directory the base was just opened in,
  // which the base's own checks by path build on (LockFileCheck::kDescriptor).
  if (OpenLockFile(dos, dataDir, LockFileCheck::kPath) != nullptr) {
    ++LockFiles()[std::string(dataDir) + kLockFileName].pins;
  }
  dos.lastIoResult = before; // a lock file that cannot be opened fails the first write instead
}

void UnpinLockFile(std::string_view dataDir) {
  const std::string dosPath = std::string(dataDir) + kLockFileName;
  const auto it = LockFiles().find(dosPath);
  if (it != LockFiles().end() && it->second.pins > 0) {
    --it->second.pins;
    CloseIfIdle(dosPath);
  }
}

std::chrono::milliseconds BaseLockWait() { return gWait; }
void SetBaseLockWait(std::chrono::milliseconds wait) { gWait = wait; }

std::string BaseInUseMessage(unsigned area) {
  return "The file base of area " + std::to_string(area) + " is in use";
}

} // namespace cvfb::filebase
