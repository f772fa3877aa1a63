#include "maintenance/quarantine.h"

#include "dos/host_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvfb::maintenance {

namespace {

constexpr int kMaxSuffix = 10000;

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

std::string Errno() { return std::strerror(errno); }

// Copies the source into `name` of `dirFd`, created exclusively, and flushes it; false (with
// the partial copy removed) when any step fails.
bool CopyAcross(int sourceDirFd, const std::string &sourceName, int dirFd, const std::string &name,
                std::string &error) {
  const Fd in(::openat(sourceDirFd, sourceName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) {
    error = Errno();
    return false;
  }
  const Fd out(
      ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (out.get() < 0) {
    error = Errno();
    return false;
  }
  char buffer[64 * 1024];
  bool ok = true;
  for (ssize_t n; ok && (n = ::read(in.get(), buffer, sizeof buffer)) != 0;) {
    ok = n > 0 && dos::WriteFull(out.get(), buffer, static_cast<std::size_t>(n));
  }
  ok = ok && ::fsync(out.get()) == 0;
  if (!ok) {
    error = Errno();
    ::unlinkat(dirFd, name.c_str(), 0);
  }
  return ok;
}

int ClaimName(int dirFd, const std::string &name) {
  return ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
}

// Moves the file to `name` of `dirFd`; 0, or the errno of the failure.
int MoveFile(int sourceDirFd, const std::string &sourceName, int dirFd, const std::string &name,
             std::string &error) {
  if (::renameat2(sourceDirFd, sourceName.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EXDEV) {
    const int cause = errno;
    error = std::strerror(cause);
    return cause;
  }
  if (!CopyAcross(sourceDirFd, sourceName, dirFd, name, error)) {
    return errno == EEXIST ? EEXIST : EIO;
  }
  if (::unlinkat(sourceDirFd, sourceName.c_str(), 0) != 0) {
    // Copied, but the original could not be removed: the copy goes again.
    error = Errno();
    ::unlinkat(dirFd, name.c_str(), 0);
    return EIO;
  }
  return 0;
}

} // namespace

QuarantineResult QuarantineFile(int sourceDirFd, const std::string &sourceName,
                                const std::string &quarantineDir, const std::string &reason) {
  QuarantineResult result;
  const Fd dir(::open(quarantineDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    result.error = quarantineDir + ": " + Errno();
    return result;
  }
  for (int suffix = 0; suffix < kMaxSuffix; ++suffix) {
    const std::string name = suffix == 0 ? sourceName : sourceName + "." + std::to_string(suffix);
    const std::string reasonName = name + ".reason.txt";
    // The reason's name is claimed first, so that the pair is this run's alone; a file that
    // took `name` is never replaced (RENAME_NOREPLACE), and the claim is then given back.
    struct stat st;
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      continue;
    }
    const Fd claim(ClaimName(dir.get(), reasonName));
    if (claim.get() < 0) {
      if (errno == EEXIST) {
        continue;
      }
      result.error = quarantineDir + ": " + Errno();
      return result;
    }
    const int failure = MoveFile(sourceDirFd, sourceName, dir.get(), name, result.error);
    if (failure != 0) {
      ::unlinkat(dir.get(), reasonName.c_str(), 0);
      if (failure == EEXIST) {
        result.error.clear();
        continue;
      }
      return result;
    }
    result.moved = true;
    result.path = quarantineDir + "/" + name;
    if (dos::WriteFull(claim.get(), reason.data(), reason.size())) {
      result.reasonPath = quarantineDir + "/" + reasonName;
    }
    return result;
  }
  result.error = "every name for it is taken in " + quarantineDir;
  return result;
}

} // namespace cvfb::maintenance
