#include "filebase/base_lock.h"

#include "dos/host_io.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <thread>
#include <unistd.h>

namespace cvfb::filebase {

namespace {

std::chrono::milliseconds gWait{3000};

struct Holding {
  int fd = -1;
  int depth = 0;
};

// The locks this process holds, by lock file and area. OFD locks of two descriptors of one
// process exclude each other, so a nested holder reuses the outer one's.
std::map<std::string, Holding> &Holdings() {
  static std::map<std::string, Holding> holdings;
  return holdings;
}

struct flock ByteOf(unsigned area, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(area);
  lock.l_len = 1;
  return lock;
}

// -1 when the lock file cannot be opened; the errno tells why.
int LockWithin(const std::string &host, unsigned area, std::chrono::milliseconds wait) {
  const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    struct flock lock = ByteOf(area, F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
      return fd;
    }
    const bool busy = errno == EAGAIN || errno == EACCES || errno == EINTR;
    if (!busy || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      errno = busy ? EAGAIN : errno;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

} // namespace

BaseLock::BaseLock(dos::Dos &dos, std::string_view dataDir, unsigned area) {
  const auto host = dos.hostPath(std::string(dataDir) + kLockFileName);
  if (!host) {
    dos.lastIoResult = dos::kIoInvalidDrive;
    return;
  }
  key_ = *host + ":" + std::to_string(area);
  Holding &holding = Holdings()[key_];
  if (holding.depth == 0) {
    holding.fd = LockWithin(*host, area, gWait);
    if (holding.fd < 0) {
      dos.lastIoResult = errno == EAGAIN ? dos::kIoSharingViolation : dos::CodeForErrno(errno);
      Holdings().erase(key_);
      return;
    }
  }
  ++holding.depth;
  held_ = true;
}

BaseLock::~BaseLock() {
  if (!held_) {
    return;
  }
  auto it = Holdings().find(key_);
  if (it != Holdings().end() && --it->second.depth == 0) {
    // Closing the only descriptor of the open file gives the lock up.
    ::close(it->second.fd);
    Holdings().erase(it);
  }
}

std::chrono::milliseconds BaseLockWait() { return gWait; }
void SetBaseLockWait(std::chrono::milliseconds wait) { gWait = wait; }

std::string BaseInUseMessage(unsigned area) {
  return "The file base of area " + std::to_string(area) + " is in use";
}

} // namespace cvfb::filebase
