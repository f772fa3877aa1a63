/*
 * Walks a cursor through a text in memory and hands out texts, numbers and line ends in file
 * order. All reads share the position and the error code: once the code is set, the position no
 * longer moves. Text reads stop at a line end, which skipLine must then pass, while number reads
 * cross line ends by themselves.
 */
#include "text/text_reader.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <utility>

namespace cvfb::text {

namespace {

constexpr char kCtrlZ = 0x1A;

bool IsBlankOrControl(char ch) { return static_cast<unsigned char>(ch) <= 0x20; }

// The run must not be empty, since its first character is read unchecked; readInteger tests that
// first. A lone sign is refused.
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
    // Tests before multiplying, so the product cannot overflow. At -922337203685477580 a digit 8
    // still fits and gives the minimum; for a 9 the limit becomes -922337203685477579 and the
    // number is refused.
    if (magnitude < (std::numeric_limits<int64_t>::min() + digit) / 10) {
      return false;
    }
    magnitude = magnitude * 10 - digit;
  }
  // The minimum has no positive counterpart, so it is accepted with a minus sign only.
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
  // The C function needs a terminating null, which a view into the middle of the bytes lacks.
  const std::string text(run);
  char *stop = nullptr;
  errno = 0;
  const double parsed = strtod_l(text.c_str(), &stop, CLocale());
  // ERANGE is also set for numbers too close to zero. Those pass with the tiny value returned; an
  // infinite result is refused.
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

std::string TextReader::readChars(std::size_t n) {
  std::string result = readText(n);
  // Pads after a failure as well, so the caller gets n characters in every case.
  result.resize(n, ' ');
  return result;
}

// The view points into bytes_ and nothing is copied. The blank or line end after the run stays
// unread, so a readText that follows starts there.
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
    fail(kBadNumberCode);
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
    fail(kBadNumberCode);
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
  if (bytes_[pos_] == '\r') {
    ++pos_;
    // A line feed is taken together with the carriage return before it; otherwise it would count
    // as an empty line of its own.
    if (pos_ < end_ && bytes_[pos_] == '\n') {
      ++pos_;
    }
  } else {
    ++pos_;
  }
}

} // namespace cvfb::text
