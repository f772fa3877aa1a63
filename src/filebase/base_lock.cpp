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

// The lock files this process has open, by the DOS path they were found by, kept open for the
// run so that a lock costs two fcntl calls and a stat, not a walk of the path and an open.
struct LockFile {
  std::string host;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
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

// The open lock file of `dataDir`, opened again when its name now stands for another file (one
// removed and made anew): two processes must lock the same file to exclude each other.
const LockFile *OpenLockFile(dos::Dos &dos, std::string_view dataDir) {
  const std::string dosPath = std::string(dataDir) + kLockFileName;
  LockFile &file = LockFiles()[dosPath];
  struct stat st;
  if (file.fd >= 0 && ::stat(file.host.c_str(), &st) == 0 && st.st_dev == file.device &&
      st.st_ino == file.inode) {
    return &file;
  }
  if (file.fd >= 0 && Depths().empty()) {
    ::close(file.fd);
    file.fd = -1;
  }
  const auto host = dos.hostPath(dosPath);
  if (!host) {
    dos.lastIoResult = dos::kIoInvalidDrive;
    return nullptr;
  }
  const int fd = ::open(host->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    dos.lastIoResult = dos::CodeForErrno(errno);
    if (fd >= 0) {
      ::close(fd);
    }
    return nullptr;
  }
  // A descriptor still holding a lock of an outer holder stays open until the process ends.
  file = LockFile{*host, fd, st.st_dev, st.st_ino};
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

BaseLock::BaseLock(dos::Dos &dos, std::string_view dataDir, unsigned area) {
  const LockFile *file = OpenLockFile(dos, dataDir);
  if (file == nullptr) {
    return;
  }
  key_ = file->host + ":" + std::to_string(area);
  int &depth = Depths()[key_];
  if (depth == 0 && !LockWithin(file->fd, area, gWait)) {
    dos.lastIoResult = errno == EAGAIN ? dos::kIoSharingViolation : dos::CodeForErrno(errno);
    Depths().erase(key_);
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
  }
}

std::chrono::milliseconds BaseLockWait() { return gWait; }
void SetBaseLockWait(std::chrono::milliseconds wait) { gWait = wait; }

std::string BaseInUseMessage(unsigned area) {
  return "The file base of area " + std::to_string(area) + " is in use";
}

} // namespace cvfb::filebase
