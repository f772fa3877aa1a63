// The file statistics editor on an arbitrary file base, browsed and edited by an arbitrary key
// script. Whatever the keys, the index file is never written, the description file never
// changes size and its header never changes.
#include "screens/statistics_editor.h"
#include "fuzz_support.h"
#include "tui/toolkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using cvfb::fuzz::Check;
  cvfb::fuzz::DescriptorCheck descriptors;
  cvfb::fuzz::EmptyScratch();
  cvfb::fuzz::FuzzInput in(data, size);
  cvfb::fuzz::ScratchBoard scratch;
  scratch.writeBase(in);
  const bool temporaries = cvfb::fuzz::Scratch().read("data/1.ibi").size() ||
                           cvfb::fuzz::Scratch().read("data/1.ibh").size();
  const std::string indexBefore = cvfb::fuzz::Scratch().read("data/1.idx");
  const std::string infoBefore = cvfb::fuzz::Scratch().read("data/1.cvn");

  cvfb::fuzz::ScriptBackend backend(in.rest());
  {
    cvfb::tui::Toolkit tk(backend);
    try {
      cvfb::screens::EditFileStatistics(scratch.board, tk);
    } catch (const cvfb::tui::ScriptExhausted &) {
    }
  }
  if (!temporaries) {
    const std::string infoAfter = cvfb::fuzz::Scratch().read("data/1.cvn");
    Check(cvfb::fuzz::Scratch().read("data/1.idx") == indexBefore, "the index file was written");
    Check(infoAfter.size() == infoBefore.size(), "the description file changed size");
    Check(infoAfter.compare(0, 426, infoBefore, 0, 426) == 0, "the header was written");
  }
  return 0;
}
