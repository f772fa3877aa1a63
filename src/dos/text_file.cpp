#include "dos/text_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvfb::dos {

namespace {

uint16_t OpenErrorCode(int error) {
  switch (error) {
  case ENOENT:
    return kIoFileNotFound;
  case ENOTDIR:
    return kIoPathNotFound;
  default:
    return kIoAccessDenied;
  }
}

class FdCloser {
public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser &) = delete;
  FdCloser &operator=(const FdCloser &) = delete;

private:
  int fd_;
};

// Reads the regular file at `hostPath` whole into `bytes`; the DOS result code of the attempt.
uint16_t ReadWholeFile(const std::string &hostPath, std::size_t maxSize, std::string &bytes) {
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return OpenErrorCode(errno);
  }
  FdCloser closer(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return kIoAccessDenied;
  }
  if (static_cast<uint64_t>(info.st_size) > maxSize) {
    return kIoReadFault;
  }
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return kIoReadFault;
    }
    if (got == 0) {
      break; // the file shrank while it was read: what arrived is the file
    }
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return kIoOk;
}

} // namespace

bool TextFile::open(std::string_view path) {
  open_ = false;
  reader_ = text::TextReader();
  const std::optional<std::string> host = dos_.hostPath(path);
  if (!host) {
    dos_.lastIoResult = kIoPathNotFound;
    return false;
  }
  std::string bytes;
  dos_.lastIoResult = ReadWholeFile(*host, kMaxSize, bytes);
  if (dos_.lastIoResult != kIoOk) {
    return false;
  }
  reader_ = text::TextReader(std::move(bytes));
  open_ = true;
  return true;
}

bool TextFile::close() {
  if (!open_) {
    dos_.lastIoResult = kIoFileNotOpen;
    return false;
  }
  open_ = false;
  dos_.lastIoResult = reader_.error();
  return dos_.lastIoResult == kIoOk;
}

} // namespace cvfb::dos
