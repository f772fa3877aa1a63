// The text reader's primitives in any order over arbitrary text. The first part of the input
// is the sequence of reads, the rest is the text.
#include "dos/text_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using cvfb::fuzz::Check;
  cvfb::fuzz::FuzzInput in(data, size);
  const std::string ops = in.part();
  cvfb::dos::TextReader reader(in.rest());

  // Two bytes make one operation: the first picks the read by its remainder by 5, the second is
  // the width. Bytes 6 and 10 give readChars(10); an odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < ops.size(); i += 2) {
    const auto n = static_cast<uint8_t>(ops[i + 1]);
    // Taken before the read, which may itself be the one that fails.
    const bool failedBefore = reader.failed();
    switch (static_cast<uint8_t>(ops[i]) % 5) {
    case 0: {
      const std::string t = reader.readText(n);
      Check(t.size() <= n, "readText went past its capacity");
      Check(t.find_first_of("\r\n\x1a") == std::string::npos, "readText crossed a line end");
      Check(!failedBefore || t.empty(), "a failed reader still gave text");
      break;
    }
    case 1: {
      const std::string t = reader.readChars(n);
      // A reader that fails during this very call must still return n characters; only one that
      // had failed before may return none.
      Check(t.size() == n || (failedBefore && t.empty()), "readChars gave another width");
      break;
    }
    case 2: {
      const int64_t v = reader.readInteger();
      Check(!reader.failed() || v == 0, "a malformed integer gave a value");
      break;
    }
    case 3: {
      const double v = reader.readReal();
      Check(!reader.failed() || v == 0, "a malformed real gave a value");
      break;
    }
    default:
      reader.skipLine();
    }
    Check(!failedBefore || reader.failed(), "a failed reader recovered");
  }
  return 0;
}
