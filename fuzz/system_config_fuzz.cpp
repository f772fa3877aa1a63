// The system configuration reader on arbitrary text, from memory and from a file: both reads
// must give the same values, and the fixed-width fields keep their width unless the read failed.
#include "bbsdata/system_config.h"
#include "fuzz_support.h"

#include <cstring>

namespace {

using cvfb::bbsdata::SystemConfig;
using cvfb::fuzz::Check;

// Compares bytes, not values: with ==, two reads that both gave NaN would differ, and 0.0 would
// pass as equal to -0.0.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameValues(const SystemConfig &a, const SystemConfig &b) {
  return a.text1 == b.text1 && a.text2 == b.text2 && a.text3 == b.text3 && a.text4 == b.text4 &&
         a.text5 == b.text5 && a.text6 == b.text6 && a.text7 == b.text7 && a.number1 == b.number1 &&
         a.number2 == b.number2 && a.chars1 == b.chars1 && a.chars2 == b.chars2 &&
         a.byteValues == b.byteValues && SameBits(a.realValue, b.realValue) &&
         a.wordValues == b.wordValues && a.longValue == b.longValue && a.text60a == b.text60a &&
         a.text60b == b.text60b && a.dirs == b.dirs && a.flags1 == b.flags1 &&
         a.flags2 == b.flags2 && a.flags3 == b.flags3;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  cvfb::fuzz::DescriptorCheck descriptors;
  const std::string text(reinterpret_cast<const char *>(data), size);

  // The reader outlives the parse because its failed() is the measure for two later checks, the
  // width check and the outcome of the file read.
  cvfb::dos::TextReader reader(text);
  SystemConfig fromMemory;
  cvfb::bbsdata::ParseSystemConfig(reader, fromMemory);
  // A read that stops early can leave these lines short, so 100 characters are demanded only while
  // the reader has not failed.
  for (const std::string *chars : {&fromMemory.chars1, &fromMemory.chars2})
    Check(chars->size() == 100 || reader.failed(), "a fixed-width line lost its width");

  cvfb::fuzz::EmptyScratch();
  cvfb::fuzz::Scratch().write(cvfb::bbsdata::kSystemConfigFileName, text);
  cvfb::dos::Dos dos(cvfb::dos::EnvironmentFromMap({}));
  SystemConfig fromFile;
  // True is expected even for malformed text: the return value covers only the opening, and a
  // failed parse shows in lastIoResult, checked last.
  Check(cvfb::bbsdata::ReadSystemConfig(dos, cvfb::fuzz::ScratchPrefix(), fromFile),
        "an existing configuration file did not open");
  Check(SameValues(fromMemory, fromFile), "the file and the memory read differ");
  Check((dos.lastIoResult != 0) == reader.failed(), "the file read reports another outcome");
  return 0;
}
