/*
 * Gives the DOS services their shared file work on top of POSIX calls: finding names in any case,
 * opening regular files, moving whole buffers, flushing to disk and holding back signals. A lookup
 * tries the exact spelling first and then a table keyed by the upper-case form. OpenRegularFile
 * reports a DOS result code, while the write, rename and sync helpers leave the cause in errno.
 * Renames and syncs first ask one process-wide hook, which can make them fail without reaching the
 * system.
 */
#include "dos/host_io.h"

#include "dos/dos.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace cvfb::dos {

// Changes only a to z, whatever the locale; bytes of 0x80 and above stay as they are, so accented
// letters match only themselves.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return AsciiUpper(c); });
  return out;
}

std::string JoinHost(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty dir gives a path from the root: "" and "A" become "/A".
  if (out.empty() || out.back() != '/')
    out += '/';
  out += name;
  return out;
}

std::optional<std::string> ExistingSpelling(const std::string &dir, std::string_view name) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as an existing name.
  if (::lstat(JoinHost(dir, name).c_str(), &st) == 0)
    return std::string(name);
  DirectoryNames names;
  if (!names.read(dir))
    return std::nullopt;
  return names.spelling(name);
}

namespace {

// Takes over d and closes it, which also closes the duplicate descriptor made by the read of an
// open directory.
bool ReadNames(DIR *d, DirectoryNames &names) {
  while (const dirent *e = ::readdir(d)) {
    const std::string name = e->d_name;
    // A path's "." and ".." are resolved before any lookup; as names they would be directories.
    if (name != "." && name != "..")
      names.add(name);
  }
  ::closedir(d);
  return true;
}

} // namespace

bool DirectoryNames::read(const std::string &dir) {
  DIR *d = ::opendir(dir.c_str());
  if (!d)
    return false;
  // Old names go only once the directory is open, so a failed read leaves the previous listing in
  // place.
  exact_.clear();
  firstByUpper_.clear();
  return ReadNames(d, *this);
}

bool DirectoryNames::read(int dirFd) {
  // fdopendir takes over the descriptor it is given, so it gets a duplicate and the caller's stays
  // open.
  const int own = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  DIR *d = own < 0 ? nullptr : ::fdopendir(own);
  if (!d) {
    if (own >= 0)
      ::close(own);
    return false;
  }
  // The copy shares the directory's read position with the caller's descriptor.
  ::rewinddir(d);
  exact_.clear();
  firstByUpper_.clear();
  return ReadNames(d, *this);
}

std::optional<std::string> DirectoryNames::spelling(std::string_view name) const {
  const std::string given(name);
  if (exact_.count(given) != 0)
    return given;
  const auto it = firstByUpper_.find(AsciiUpper(name));
  if (it == firstByUpper_.end())
    return std::nullopt;
  return it->second;
}

void DirectoryNames::add(const std::string &name) {
  exact_.insert(name);
  // Keeps the lowest spelling in byte order, so the order of the listing does not matter:
  // "Mixed.Txt", "mixed.txt" and "MIXED.TXt" share the key "MIXED.TXT", which ends up holding
  // "MIXED.TXt".
  auto [it, fresh] = firstByUpper_.emplace(AsciiUpper(name), name);
  if (!fresh && name < it->second)
    it->second = name;
}

std::optional<std::string> TemporaryDirectory() {
  const auto usable = [](const char *dir) {
    struct stat st;
    // A relative path is refused. Making entries in a directory takes both write and search
    // permission.
    return dir != nullptr && *dir == '/' && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(dir, W_OK | X_OK) == 0;
  };
  const char *tmpdir = std::getenv("TMPDIR");
  if (usable(tmpdir)) {
    return std::string(tmpdir);
  }
  if (usable("/tmp")) {
    return std::string("/tmp");
  }
  return std::nullopt;
}

// DOS asked the operator to abort, retry or fail a call through its critical-error handler; here
// a failed call simply returns, and its errno becomes the result code.
uint16_t CodeForErrno(int err) {
  // ENOENT does not tell a missing file from a missing directory on the way to it, so both give
  // kIoFileNotFound. Codes not listed, such as EACCES or EEXIST, become kIoAccessDenied.
  switch (err) {
  case ENOENT:
    return kIoFileNotFound;
  case ENOTDIR:
  case ENAMETOOLONG:
  case ELOOP:
    return kIoPathNotFound;
  case EMFILE:
  case ENFILE:
    return kIoTooManyOpenFiles;
  case EBADF:
    return kIoInvalidHandle;
  case ENOSPC:
  case EDQUOT:
  case EFBIG:
    return kIoWriteFault;
  default:
    return kIoAccessDenied;
  }
}

int OpenRegularFile(const std::string &host, int flags, uint16_t &code) {
  struct stat st;
  // A failed stat is not an error yet: with O_CREAT in flags the open may still make the file.
  if (::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    code = kIoAccessDenied;
    return -1;
  }
  // O_NONBLOCK keeps a FIFO swapped in after the check from blocking the open.
  int fd;
  do {
    fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    code = CodeForErrno(errno);
    return -1;
  }
  // The path may have changed since the stat, so the type is checked again on the file actually
  // opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    code = kIoAccessDenied;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  code = kIoOk;
  return fd;
}

ssize_t ReadFullAt(int fd, void *buf, std::size_t n, off_t offset) {
  auto *p = static_cast<char *>(buf);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, p + got, n - got, offset + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      return -1;
    // End of file gives a short count, not an error: asking for 1000 bytes where 600 remain
    // returns 600.
    if (r == 0)
      break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

namespace {

// `write(done)` writes some of what is left after `done` bytes and returns what write(2) does.
// A write that takes nothing and reports no error means the device is full.
template <typename WriteFrom> bool WriteAll(std::size_t n, WriteFrom write) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = write(done);
    if (w < 0 && errno == EINTR)
      continue;
    if (w < 0)
      return false;
    if (w == 0) {
      // A write that returns 0 sets no errno, yet callers are promised one on failure.
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

} // namespace

bool WriteFullAt(int fd, const void *buf, std::size_t n, off_t offset) {
  const auto *p = static_cast<const char *>(buf);
  return WriteAll(n, [&](std::size_t done) {
    return ::pwrite(fd, p + done, n - done, offset + static_cast<off_t>(done));
  });
}

bool WriteFull(int fd, const void *buf, std::size_t n) {
  const auto *p = static_cast<const char *>(buf);
  // Goes on from the descriptor's own position, which each write advances, whereas WriteFullAt
  // passes an offset and leaves the position alone.
  return WriteAll(n, [&](std::size_t done) { return ::write(fd, p + done, n - done); });
}

namespace {
HostFaultHook &FaultHook() {
  static HostFaultHook hook;
  return hook;
}

bool Injected(HostCall call, const std::string &path) {
  const HostFaultHook &hook = FaultHook();
  if (!hook)
    return false;
  const int err = hook(call, path);
  if (err != 0)
    errno = err;
  return err != 0;
}
} // namespace

void SetHostFaultHook(HostFaultHook hook) { FaultHook() = std::move(hook); }

int HostRename(const std::string &from, const std::string &to) {
  // The hook is given the new name, not the old one.
  if (Injected(HostCall::kRename, to))
    return -1;
  return ::rename(from.c_str(), to.c_str());
}

int HostSync(int fd, HostCall call, const std::string &path) {
  if (Injected(call, path))
    return -1;
  int rc;
  do {
    // Only a real fsync is retried; an EINTR from the hook is returned as a failure.
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

bool FlushFileAndEntryAt(int dirFd, const std::string &name, const std::string &dirPath) {
  const int fd =
      ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool fileSynced = HostSync(fd, HostCall::kSyncFile, JoinHost(dirPath, name)) == 0;
  ::close(fd);
  // The entry is flushed only after the file's contents have reached the disk, and not at all if
  // that failed.
  return fileSynced && HostSync(dirFd, HostCall::kSyncDirectory, dirPath) == 0;
}

bool FlushFileAndEntry(const std::string &host) {
  const std::size_t slash = host.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : host.substr(0, slash + 1);
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0)
    return false;
  // Without a slash, npos + 1 wraps to 0 and the whole string is the name. "/a/b.zip" splits into
  // "/a/" and "b.zip".
  const bool flushed = FlushFileAndEntryAt(dirFd, host.substr(slash + 1), dir);
  ::close(dirFd);
  return flushed;
}

namespace {

constexpr int kEndingSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

sigset_t EndingSignals() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : kEndingSignals) {
    sigaddset(&ending, sig);
  }
  return ending;
}

} // namespace

SignalHold::SignalHold() {
  const sigset_t ending = EndingSignals();
  // Saving the old mask lets holds nest: when an inner one ends, the signals stay blocked for the
  // outer.
  pthread_sigmask(SIG_BLOCK, &ending, &previous_);
}

SignalHold::~SignalHold() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

bool SignalHold::signalWaiting() const {
  sigset_t waiting;
  if (sigpending(&waiting) != 0) {
    return false;
  }
  for (int sig : kEndingSignals) {
    if (sigismember(&waiting, sig) == 1) {
      return true;
    }
  }
  return false;
}

void SignalHold::letThrough() {
  // A waiting signal is delivered before this call returns, unless the mask from before the hold
  // blocked it too. previous_ is left unchanged for the destructor.
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  const sigset_t ending = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

} // namespace cvfb::dos
