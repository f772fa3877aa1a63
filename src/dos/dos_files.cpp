// Deleting, renaming and copying files.
#include "dos/dos.h"

#include "dos/file_access.h"
#include "dos/host_io.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cvfb::dos {

namespace {

class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_;
};

bool SameHostFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Transfer { kDone, kUnsupported, kFailed };

// The kernel copies without passing the data through this process, as fast as cp does.
Transfer CopyInKernel(int in, int out, off_t sourceSize) {
  off_t copied = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) {
      copied += n;
      continue;
    }
    if (n == 0)
      // Some file systems report an end at once for files they cannot copy this way.
      return (copied == 0 && sourceSize > 0) ? Transfer::kUnsupported : Transfer::kDone;
    if (errno == EINTR)
      continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
      return Transfer::kUnsupported;
    return Transfer::kFailed;
  }
}

bool CopyThroughBuffer(int in, int out) {
  std::vector<char> buffer(1 << 17);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    if (!WriteFull(out, buffer.data(), static_cast<std::size_t>(n)))
      return false;
  }
}

bool CopyContents(int in, int out, off_t sourceSize) {
  Transfer t = CopyInKernel(in, out, sourceSize);
  if (t == Transfer::kUnsupported)
    return CopyThroughBuffer(in, out);
  return t == Transfer::kDone;
}

} // namespace

bool Dos::deleteFile(std::string_view path) {
  auto host = hostPath(path);
  if (!host) {
    lastIoResult = kIoInvalidDrive;
    return false;
  }
  struct stat st;
  if (::lstat(host->c_str(), &st) != 0) {
    lastIoResult = CodeForErrno(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode) || ::unlink(host->c_str()) != 0) {
    lastIoResult = S_ISDIR(st.st_mode) ? kIoAccessDenied : CodeForErrno(errno);
    return false;
  }
  lastIoResult = kIoOk;
  return true;
}

bool Dos::renameFile(std::string_view from, std::string_view to) {
  auto source = hostPath(from);
  auto target = hostPath(to);
  if (!source || !target) {
    lastIoResult = kIoInvalidDrive;
    return false;
  }
  // The target's existing spelling was looked up, so a name differing only in case replaces
  // that entry instead of adding a second one beside it.
  if (HostRename(*source, *target) != 0) {
    lastIoResult = CodeForErrno(errno);
    return false;
  }
  lastIoResult = kIoOk;
  return true;
}

int Dos::copyFile(std::string_view source, std::string_view dest) {
  auto sourceHost = hostPath(source);
  if (!sourceHost) {
    lastIoResult = kIoInvalidDrive;
    return kCopySourceFailed;
  }
  uint16_t code = kIoOk;
  Descriptor in(OpenRegularFile(*sourceHost, O_RDONLY, code));
  struct stat sourceStat;
  if (!in.valid() || ::fstat(in.get(), &sourceStat) != 0) {
    lastIoResult = in.valid() ? kIoReadFault : code;
    return kCopySourceFailed;
  }
  auto destHost = hostPath(dest);
  if (!destHost) {
    lastIoResult = kIoInvalidDrive;
    return kCopyDestFailed;
  }
  struct stat destStat;
  if (::stat(destHost->c_str(), &destStat) == 0 && SameHostFile(sourceStat, destStat)) {
    lastIoResult = kIoOk;
    return kCopySameFile;
  }
  // Opened without truncating, so that a destination that turns out to be the source after all
  // is left whole.
  Descriptor out(OpenRegularFile(*destHost, O_WRONLY | O_CREAT, code));
  if (!out.valid()) {
    lastIoResult = code;
    return kCopyDestFailed;
  }
  if (::fstat(out.get(), &destStat) == 0 && SameHostFile(sourceStat, destStat)) {
    lastIoResult = kIoOk;
    return kCopySameFile;
  }
  if (::ftruncate(out.get(), 0) != 0) {
    lastIoResult = CodeForErrno(errno);
    return kCopyDestFailed;
  }
  bool copied = CopyContents(in.get(), out.get(), sourceStat.st_size);
  int closed = ::close(out.release());
  if (!copied || (closed != 0 && errno != EINTR)) {
    // A partial copy is no file at all: nothing may take it for the complete one.
    ::unlink(destHost->c_str());
    lastIoResult = kIoWriteFault;
    return kCopyShortWrite;
  }
  lastIoResult = kIoOk;
  return kCopyOk;
}

} // namespace cvfb::dos

namespace cvfb::dos {

namespace {

// A name beside the destination that no DOS file can have, so that it never stands for one.
std::string TemporaryBeside(const std::string &dest) {
  return dest + ".cvfb-" + std::to_string(::getpid()) + "~";
}

bool SyncDirectoryOf(const std::string &host) {
  const std::size_t slash = host.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : host.substr(0, slash + 1);
  Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && HostSync(fd.get(), HostCall::kSyncDirectory, dir) == 0;
}

} // namespace

int Dos::copyFileReplacingSafely(std::string_view source, std::string_view dest) {
  const auto sourceHost = hostPath(source);
  const auto destHost = hostPath(dest);
  if (!sourceHost || !destHost) {
    lastIoResult = kIoInvalidDrive;
    return sourceHost ? kCopyDestFailed : kCopySourceFailed;
  }
  Descriptor in(::open(sourceHost->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat sourceStat;
  if (!in.valid() || ::fstat(in.get(), &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) {
    lastIoResult = in.valid() ? kIoAccessDenied : CodeForErrno(errno);
    return kCopySourceFailed;
  }
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
  struct stat destStat;
  if (::lstat(destHost->c_str(), &destStat) == 0) {
    if (SameHostFile(sourceStat, destStat)) {
      lastIoResult = kIoOk;
      return kCopySameFile;
    }
    if (!S_ISREG(destStat.st_mode)) {
      lastIoResult = kIoAccessDenied;
      return kCopyDestFailed;
    }
  }
  const std::string temporary = TemporaryBeside(*destHost);
  Descriptor out(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) {
    lastIoResult = CodeForErrno(errno);
    return kCopyDestFailed;
  }
  const bool copied = CopyContents(in.get(), out.get(), sourceStat.st_size);
  // The copy stands for the original moved (dos/file_access.h): its mode, owner and times.
  if (copied) {
    KeepMovedFileAttributes(out.get(), sourceStat);
  }
  const bool synced = copied && HostSync(out.get(), HostCall::kSyncFile, temporary) == 0;
  const int closed = ::close(out.release());
  const bool whole = synced && (closed == 0 || errno == EINTR);
  // The name is checked again right before the rename: a link put there since is never replaced.
  const bool stillRegular =
      ::lstat(destHost->c_str(), &destStat) != 0 ? errno == ENOENT : S_ISREG(destStat.st_mode);
  if (!whole || !stillRegular || HostRename(temporary, *destHost) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    lastIoResult = !whole ? kIoWriteFault : !stillRegular ? kIoAccessDenied : CodeForErrno(err);
    return whole ? kCopyDestFailed : kCopyShortWrite;
  }
  if (!SyncDirectoryOf(*destHost)) {
    lastIoResult = kIoWriteFault;
    return kCopyShortWrite;
  }
  lastIoResult = kIoOk;
  return kCopyOk;
}

} // namespace cvfb::dos
