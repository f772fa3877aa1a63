// The area chooser over an arbitrary "udstat.cvn" and AreaCount, picked from by an arbitrary
// key script. The list has one entry per area; whatever is chosen, the working base is an area
// that exists and its record, when valid, is that area's record in the file.
#include "screens/area_chooser.h"
#include "fuzz_support.h"
#include "tui/toolkit.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using cvfb::bbsdata::AreaRecord;
  using cvfb::fuzz::Check;
  cvfb::fuzz::DescriptorCheck descriptors;
  cvfb::fuzz::EmptyScratch();
  cvfb::fuzz::FuzzInput in(data, size);
  const uint8_t areaCount = in.byte();
  cvfb::fuzz::ScratchBoard scratch(areaCount);
  const std::string areas = in.part();
  scratch.write("data/udstat.cvn", areas);
  scratch.board.working.currentArea = 0;

  cvfb::fuzz::ScriptBackend backend(in.rest());
  {
    cvfb::tui::Toolkit tk(backend);
    uint16_t longest = 0;
    const std::vector<std::string> names = cvfb::screens::ReadAreaList(scratch.board, longest);
    Check(names.size() == areaCount, "the list does not have one entry per area");
    try {
      cvfb::screens::ChooseWorkingBase(scratch.board, tk);
    } catch (const cvfb::tui::ScriptExhausted &) {
    }
  }
  const cvfb::bbsdata::WorkingArea &working = scratch.board.working;
  Check(working.currentArea <= areaCount, "the working base is no area");
  if (working.currentArea >= 1 && working.recordValid) {
    const std::size_t at = (working.currentArea - 1u) * sizeof(AreaRecord);
    Check(areas.size() >= at + sizeof(AreaRecord) &&
              std::memcmp(&working.currentAreaRecord, areas.data() + at, sizeof(AreaRecord)) == 0,
          "the working record is not the chosen area's");
  }
  return 0;
}
