// A text file opened for reading through the DOS services, read value by value with the rules
// of TextReader. The whole file is read at open: the files read this way are small, and
// a file that changes while it is read cannot give a torn value.
#pragma once

#include "dos/dos.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cvfb::dos {

// Value-by-value reading of a text file held in memory, with the line rules of the board's
// configuration file: a line ends at a carriage return with an optional line feed, or at a bare
// line feed; a Ctrl-Z or the end of the bytes ends all reading. The first malformed number
// makes the reader fail for good: every later read yields an empty text or 0.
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

  // Moves past the end of the current line.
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

class TextFile {
public:
  // Files larger than this are refused as a read fault rather than held in memory.
  static constexpr std::size_t kMaxSize = 64u << 20;

  explicit TextFile(Dos &dos) : dos_(dos) {}

  // Opens and reads the whole file; sets the Dos's lastIoResult. Only regular files are read,
  // so a device or a pipe never blocks the reader.
  bool open(std::string_view path);
  bool isOpen() const { return open_; }

  std::string readText(std::size_t capacity) { return reader_.readText(capacity); }
  std::string readChars(std::size_t n) { return reader_.readChars(n); }
  int64_t readInteger() { return reader_.readInteger(); }
  double readReal() { return reader_.readReal(); }
  void skipLine() { reader_.skipLine(); }

  // The values of the file, for code that reads a whole layout through one reader.
  TextReader &reader() { return reader_; }

  // The first error of the reads so far (0 when there was none); it is sticky.
  uint16_t error() const { return reader_.error(); }

  // Closes the file and stores in lastIoResult the first error of the reads, or the close's
  // own outcome: kIoFileNotOpen for a file that was not open.
  bool close();

private:
  Dos &dos_;
  TextReader reader_;
  bool open_ = false;
};

} // namespace cvfb::dos
