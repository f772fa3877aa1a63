#include "filebase/open_writers.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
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

bool IsNumber(const char *name) {
  if (*name == '\0') {
    return false;
  }
  for (const char *c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') {
      return false;
    }
  }
  return true;
}

// The open flags of descriptor `fd` of process `pid`, from its fdinfo; -1 when unreadable.
long OpenFlags(const std::string &pid, const std::string &fd) {
  std::ifstream in("/proc/" + pid + "/fdinfo/" + fd);
  std::string key;
  while (in >> key) {
    if (key == "flags:") {
      std::string octal;
      in >> octal;
      return std::strtol(octal.c_str(), nullptr, 8);
    }
  }
  return -1;
}

// Process `pid` has a descriptor of the file open for writing, as far as /proc lets us see.
bool ProcessWrites(const std::string &pid, const struct stat &file) {
  DIR *fds = ::opendir(("/proc/" + pid + "/fd").c_str());
  if (fds == nullptr) {
    return false;
  }
  bool found = false;
  while (const dirent *fd = ::readdir(fds)) {
    struct stat st;
    if (!IsNumber(fd->d_name) || ::stat(("/proc/" + pid + "/fd/" + fd->d_name).c_str(), &st) != 0 ||
        st.st_dev != file.st_dev || st.st_ino != file.st_ino) {
      continue;
    }
    const long flags = OpenFlags(pid, fd->d_name);
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

// The fallback: any other process with a descriptor of the file open for writing.
bool ProcShowsWriter(const struct stat &file) {
  DIR *proc = ::opendir("/proc");
  if (proc == nullptr) {
    return false;
  }
  const std::string self = std::to_string(::getpid());
  bool found = false;
  while (const dirent *process = ::readdir(proc)) {
    if (IsNumber(process->d_name) && self != process->d_name &&
        ProcessWrites(process->d_name, file)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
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
  // A lease refused while this process itself writes the file (a base it has open) tells
  // nothing of the others: then, as where leases are unavailable, /proc is asked.
  if (lease == Lease::kRefusedForWriters && !ProcessWrites(std::to_string(::getpid()), st)) {
    return OpenWriters::kHeld;
  }
  return ProcShowsWriter(st) ? OpenWriters::kHeld : OpenWriters::kNone;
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
