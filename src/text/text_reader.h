// Value-by-value reading of a text file held in memory, with the line rules of the board's
// configuration file: a line ends at a carriage return with an optional line feed, or at a bare
// line feed; a Ctrl-Z or the end of the bytes ends all reading. The first malformed number
// makes the reader fail for good: every later read yields an empty text or 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cvfb::text {

// The error code a malformed number leaves (the run-time library's "invalid numeric format").
inline constexpr uint16_t kBadNumberCode = 106; // equals dos::kIoBadNumber

class TextReader {
public:
  TextReader() = default;
  explicit TextReader(std::string bytes);

  // The characters of the current line up to its end or `capacity`, whichever comes first.
  // The line end itself stays unread.
  std::string readText(std::size_t capacity);

  // Exactly n characters: those of the current line up to n, the rest filled with blanks.
  std::string readChars(std::size_t n);

  // Skips blanks, control characters and line ends, then converts the following run of
  // non-blank characters. At the end of the text a number is 0 without error. A value too wide
  // for 64 bits is malformed; narrower fields keep the low bits of what this returns.
  int64_t readInteger();
  double readReal();

  // Moves past the end of the current line (ReadLn).
  void skipLine();

  bool atEnd() const { return pos_ >= end_; }
  bool failed() const { return error_ != 0; }
  uint16_t error() const { return error_; }
  // Records a failure from outside (a failed read of the file itself); the first one is kept.
  void fail(uint16_t code);

private:
  bool atLineEnd() const;
  std::string_view takeRun();

  std::string bytes_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0; // the first Ctrl-Z, or the size
  uint16_t error_ = 0;
};

} // namespace cvfb::text
