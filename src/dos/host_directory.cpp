#include "dos/host_directory.h"

#include "dos/file_access.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cvfb::dos {

HostDirectory::~HostDirectory() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool HostDirectory::open(const Dos &dos, std::string_view directory) {
  const auto host = dos.hostPath(directory);
  if (!host) {
    return false;
  }
  const int fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  if (!names_.read(fd)) {
    ::close(fd);
    return false;
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
  path_ = *host;
  return true;
}

std::optional<std::string> HostDirectory::spelling(std::string_view name) const {
  if (fd_ < 0) {
    return std::nullopt;
  }
  return names_.spelling(name);
}

SourceFile::~SourceFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

SourceFile::SourceFile(SourceFile &&other) noexcept { *this = std::move(other); }

SourceFile &SourceFile::operator=(SourceFile &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    status_ = other.status_;
    failure_ = other.failure_;
  }
  return *this;
}

bool SourceFile::open(int dirFd, const std::string &name, bool followLinks) {
  // O_NONBLOCK: a FIFO put in the file's place does not block the open; it is refused below,
  // and on a regular file the flag changes nothing.
  int fd;
  do {
    fd = ::openat(dirFd, name.c_str(),
                  O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    failure_ = CodeForErrno(errno);
    return false;
  }
  if (::fstat(fd, &status_) != 0 || !S_ISREG(status_.st_mode) ||
      status_.st_size > kLargestReportableSize) {
    ::close(fd);
    failure_ = kIoAccessDenied;
    return false;
  }
  fd_ = fd;
  size_ = static_cast<int32_t>(status_.st_size);
  failure_ = kIoOk;
  return true;
}

namespace {

enum class Transfer { kDone, kUnsupported, kSourceEnded, kFailed };

// A copy is a new file of the directory: the directory's group and mode, whatever the umask or
// the source's mode (dos/file_access.h).
std::optional<FileAccess> NewFileAccessOf(int dirFd) {
  struct stat dir;
  if (::fstat(dirFd, &dir) != 0) {
    return std::nullopt;
  }
  return NewFileAccess(dir);
}

// A file is made with no more than the mode it is to have, so that it is never wider meanwhile,
// and usually needs no change of mode after.
mode_t CreateMode(const std::optional<FileAccess> &access) { return access ? access->mode : 0666; }

void GiveNewFileAccess(int fd, const std::optional<FileAccess> &access) {
  if (access) {
    ApplyAccess(fd, *access);
  }
}

// The kernel moves the bytes without passing them through this process, as cp does.
Transfer CopyInKernel(int in, int out, int64_t size) {
  int64_t copied = 0;
  while (copied < size) {
    const ssize_t n =
        ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(size - copied), 0);
    if (n > 0) {
      copied += n;
    } else if (n == 0) {
      // Some file systems report an end at once for files they cannot copy this way.
      return copied == 0 ? Transfer::kUnsupported : Transfer::kSourceEnded;
    } else if (errno != EINTR) {
      const bool unsupported =
          errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP;
      return (unsupported && copied == 0) ? Transfer::kUnsupported : Transfer::kFailed;
    }
  }
  return Transfer::kDone;
}

Transfer CopyThroughBuffer(int in, int out, int64_t size) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<int64_t>(size, 1 << 17)));
  int64_t copied = 0;
  while (copied < size) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<int64_t>(size - copied, static_cast<int64_t>(buffer.size())));
    const ssize_t n = ::read(in, buffer.data(), want);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n == 0 ? Transfer::kSourceEnded : Transfer::kFailed;
    }
    if (!WriteFull(out, buffer.data(), static_cast<std::size_t>(n))) {
      return Transfer::kFailed;
    }
    copied += n;
  }
  return Transfer::kDone;
}

Transfer CopyBytes(int in, int out, int64_t size) {
  const Transfer t = CopyInKernel(in, out, size);
  return t == Transfer::kUnsupported ? CopyThroughBuffer(in, out, size) : t;
}

NewFileCopy FailedTransfer(Transfer t) {
  NewFileCopy copy;
  const bool sourceEnded = t == Transfer::kSourceEnded;
  copy.result = sourceEnded ? kCopySourceFailed : kCopyShortWrite;
  copy.ioResult = sourceEnded ? kIoReadFault : kIoWriteFault;
  return copy;
}

// The destination's name could not be made; `err` says why (EEXIST: something has it).
NewFileCopy DestinationFailed(int err) {
  NewFileCopy copy;
  copy.nameTaken = err == EEXIST;
  copy.result = kCopyDestFailed;
  copy.ioResult = CodeForErrno(err);
  return copy;
}

} // namespace

NewFileCopy CopyIntoNewFile(const SourceFile &source, int dirFd, const std::string &name) {
  return CopyIntoNewFile(source, dirFd, name, NewFileAccessOf(dirFd));
}

NewFileCopy CopyIntoNewFile(const SourceFile &source, int dirFd, const std::string &name,
                            const std::optional<FileAccess> &access) {
  NewFileCopy copy;
  if (!source.isOpen()) {
    copy.ioResult = source.failure() != kIoOk ? source.failure() : kIoFileNotFound;
    return copy;
  }
  const int out =
      ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
               CreateMode(access));
  if (out < 0) {
    return DestinationFailed(errno);
  }
  // The file is new and empty, so it is neither truncated nor checked: nothing but this
  // descriptor has had it.
  GiveNewFileAccess(out, access);
  const Transfer t = CopyBytes(source.fd(), out, source.size());
  const int closed = ::close(out);
  const bool closeFailed = closed != 0 && errno != EINTR;
  if (t != Transfer::kDone || closeFailed) {
    // A partial copy is no file at all: nothing may take it for the complete one.
    ::unlinkat(dirFd, name.c_str(), 0);
    return FailedTransfer(t == Transfer::kDone ? Transfer::kFailed : t);
  }
  copy.result = kCopyOk;
  return copy;
}

namespace {

// Set once an unnamed file could be made but not named (no /proc, and no right to link by the
// descriptor): from then on every copy is made under its name at once, instead of twice.
std::atomic<bool> unnamedFilesUnusable{false};

// The errors by which a link of an unnamed file says only that this way of naming it is not
// available here, not that the name cannot be made.
bool LinkUnavailable(int err) {
  return err == ENOENT || err == EPERM || err == EACCES || err == EOPNOTSUPP || err == EINVAL;
}

int LinkUnnamed(int fd, int dirFd, const std::string &name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  if (errno != ENOENT) {
    return errno;
  }
  return ::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

} // namespace

UnnamedCopy::~UnnamedCopy() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

UnnamedCopy::UnnamedCopy(UnnamedCopy &&other) noexcept { *this = std::move(other); }

UnnamedCopy &UnnamedCopy::operator=(UnnamedCopy &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    settled_ = other.settled_;
  }
  return *this;
}

UnnamedCopy CopyIntoUnnamedFile(const SourceFile &source, int dirFd, const std::string &name) {
  return CopyIntoUnnamedFile(source, dirFd, name, NewFileAccessOf(dirFd));
}

UnnamedCopy CopyIntoUnnamedFile(const SourceFile &source, int dirFd, const std::string &name,
                                const std::optional<FileAccess> &access) {
  UnnamedCopy copy;
  if (!source.isOpen() || source.size() < kUnnamedCopyFrom ||
      unnamedFilesUnusable.load(std::memory_order_relaxed)) {
    copy.settled_ = CopyIntoNewFile(source, dirFd, name, access);
    return copy;
  }
  const int out = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, CreateMode(access));
  if (out < 0) {
    copy.settled_ = CopyIntoNewFile(source, dirFd, name, access);
    return copy;
  }
  GiveNewFileAccess(out, access);
  const Transfer t = CopyBytes(source.fd(), out, source.size());
  if (t != Transfer::kDone) {
    ::close(out);
    copy.settled_ = FailedTransfer(t);
    return copy;
  }
  copy.fd_ = out;
  return copy;
}

NewFileCopy NameCopy(UnnamedCopy &copy, const SourceFile &source, int dirFd,
                     const std::string &name) {
  if (copy.fd_ < 0) {
    return copy.settled_;
  }
  const int fd = std::exchange(copy.fd_, -1);
  const int err = LinkUnnamed(fd, dirFd, name);
  if (err != 0) {
    ::close(fd);
    if (!LinkUnavailable(err) || ::lseek(source.fd(), 0, SEEK_SET) != 0) {
      return DestinationFailed(err);
    }
    const NewFileCopy direct = CopyIntoNewFile(source, dirFd, name);
    if (direct.result == kCopyOk) {
      unnamedFilesUnusable.store(true, std::memory_order_relaxed);
    }
    return direct;
  }
  const int closed = ::close(fd);
  if (closed != 0 && errno != EINTR) {
    // A copy whose last writes failed is no file at all: nothing may take it for the whole one.
    ::unlinkat(dirFd, name.c_str(), 0);
    return FailedTransfer(Transfer::kFailed);
  }
  NewFileCopy named;
  named.result = kCopyOk;
  return named;
}

} // namespace cvfb::dos
