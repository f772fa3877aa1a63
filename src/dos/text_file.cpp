/*
 * Loads a regular file into memory in one go and then picks texts and numbers out of it with a
 * moving position. TextFile resolves the DOS path, reads the bytes and hands them to a TextReader;
 * from then on no read touches the disk. Each reading method begins where the last one stopped,
 * and the first bad number blocks the later ones. That error stays in the reader until
 * TextFile::close copies it to lastIoResult.
 */
#include "dos/text_file.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe. The type is
  // then checked on the descriptor, so the file examined is the file read.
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
  // The size taken here is the limit: bytes appended to the file afterwards are not read.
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

// Drops the previous file's text and error first, so a failed open leaves the object closed with
// an empty reader.
bool TextFile::open(std::string_view path) {
  open_ = false;
  reader_ = TextReader();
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
  reader_ = TextReader(std::move(bytes));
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

namespace {

constexpr char kCtrlZ = 0x1A;

// The cast matters where char is signed: letters from 0x80 up would be negative there and pass for
// control characters.
bool IsBlankOrControl(char ch) { return static_cast<unsigned char>(ch) <= 0x20; }

// The run must not be empty, since its first character is read unchecked; readInteger sees to
// that. A sign alone is malformed.
bool ParseDecimal(std::string_view run, int64_t &value) {
  std::size_t i = 0;
  bool negative = false;
  if (run[i] == '+' || run[i] == '-') {
    negative = run[i] == '-';
    ++i;
  }
  if (i == run.size()) {
    return false;
  }
  // Accumulated as a negative number so that the most negative 64-bit value fits too.
  int64_t magnitude = 0;
  for (; i < run.size(); ++i) {
    if (run[i] < '0' || run[i] > '9') {
      return false;
    }
    const int digit = run[i] - '0';
    // The division rounds toward zero, which makes the bound exact. After 922337203685477580 a
    // further 8 is accepted and gives the minimum, while a 9 is refused.
    if (magnitude < (std::numeric_limits<int64_t>::min() + digit) / 10) {
      return false;
    }
    magnitude = magnitude * 10 - digit;
  }
  // 9223372036854775808 is valid only with a minus sign, as its positive form does not fit.
  if (!negative && magnitude == std::numeric_limits<int64_t>::min()) {
    return false;
  }
  value = negative ? magnitude : -magnitude;
  return true;
}

// The process may have switched to a locale with a decimal comma; numbers in the board's files
// always use the point.
locale_t CLocale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool ParseReal(std::string_view run, double &value) {
  // The run is a view into a larger text, and strtod_l needs a terminating NUL.
  const std::string text(run);
  char *stop = nullptr;
  errno = 0;
  const double parsed = strtod_l(text.c_str(), &stop, CLocale());
  // ERANGE is also set for numbers too small to represent; those are accepted with the value
  // strtod_l gives, and only an infinite result is refused.
  const bool overflow = errno == ERANGE && std::fabs(parsed) == HUGE_VAL;
  if (stop != text.c_str() + text.size() || overflow) {
    return false;
  }
  value = parsed;
  return true;
}

} // namespace

TextReader::TextReader(std::string bytes) : bytes_(std::move(bytes)) {
  end_ = bytes_.find(kCtrlZ);
  if (end_ == std::string::npos) {
    end_ = bytes_.size();
  }
}

void TextReader::fail(uint16_t code) {
  if (error_ == 0 && code != 0) {
    error_ = code;
  }
}

bool TextReader::atLineEnd() const {
  return pos_ >= end_ || bytes_[pos_] == '\r' || bytes_[pos_] == '\n';
}

std::string TextReader::readText(std::size_t capacity) {
  std::string result;
  if (failed()) {
    return result;
  }
  const std::size_t start = pos_;
  while (pos_ - start < capacity && !atLineEnd()) {
    ++pos_;
  }
  result.assign(bytes_, start, pos_ - start);
  return result;
}

// The result has n characters even after a failure, then all blanks: "AB" read with n = 4 gives
// "AB" and two blanks.
std::string TextReader::readChars(std::size_t n) {
  std::string result = readText(n);
  result.resize(n, ' ');
  return result;
}

// Line ends count as blanks here, so a number may be taken from a later line. The position stops
// right after the run, leaving the rest of that line to be read or skipped. The view points into
// bytes_ and is empty at the end of the text.
std::string_view TextReader::takeRun() {
  while (pos_ < end_ && IsBlankOrControl(bytes_[pos_])) {
    ++pos_;
  }
  const std::size_t start = pos_;
  while (pos_ < end_ && !IsBlankOrControl(bytes_[pos_])) {
    ++pos_;
  }
  return std::string_view(bytes_).substr(start, pos_ - start);
}

int64_t TextReader::readInteger() {
  if (failed()) {
    return 0;
  }
  const std::string_view run = takeRun();
  int64_t value = 0;
  if (!run.empty() && !ParseDecimal(run, value)) {
    fail(kIoBadNumber);
    return 0;
  }
  return value;
}

double TextReader::readReal() {
  if (failed()) {
    return 0;
  }
  const std::string_view run = takeRun();
  double value = 0;
  // Longer runs than any real number's text are refused before they are copied.
  if (!run.empty() && (run.size() > 512 || !ParseReal(run, value))) {
    fail(kIoBadNumber);
    return 0;
  }
  return value;
}

void TextReader::skipLine() {
  if (failed()) {
    return;
  }
  while (!atLineEnd()) {
    ++pos_;
  }
  if (pos_ >= end_) {
    return;
  }
  // A carriage return and line feed together are one line end, but a line feed followed by a
  // carriage return counts as two.
  if (bytes_[pos_] == '\r') {
    ++pos_;
    if (pos_ < end_ && bytes_[pos_] == '\n') {
      ++pos_;
    }
  } else {
    ++pos_;
  }
}

} // namespace cvfb::dos
