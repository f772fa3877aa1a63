// A text file opened for reading through the DOS services, read value by value with the rules
// of text::TextReader. The whole file is read at open: the files read this way are small, and
// a file that changes while it is read cannot give a torn value.
#pragma once

#include "dos/dos.h"
#include "text/text_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cvfb::dos {

static_assert(text::kBadNumberCode == kIoBadNumber);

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
  text::TextReader &reader() { return reader_; }

  // The first error of the reads so far (0 when there was none); it is sticky.
  uint16_t error() const { return reader_.error(); }

  // Closes the file and stores in lastIoResult the first error of the reads, or the close's
  // own outcome: kIoFileNotOpen for a file that was not open.
  bool close();

private:
  Dos &dos_;
  text::TextReader reader_;
  bool open_ = false;
};

} // namespace cvfb::dos
