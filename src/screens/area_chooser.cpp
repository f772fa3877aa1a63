#include "screens/area_chooser.h"

#include "bbsdata/area_record.h"
#include "tui/button.h"
#include "tui/form.h"
#include "tui/list_field.h"

#include <algorithm>
#include <new>
#include <string>

namespace cvfb::screens {

namespace {

using tui::Attr;

constexpr const char *kTitle = "[ESC] to abort switch";
constexpr const char *kOkText = "    OK    ";
constexpr const char *kAbortText = " ABORT  ";
constexpr int kNarrowestList = 25;
// The widest list whose window still fits the screen when centred on column 40.
constexpr int kWidestList = 72;
constexpr int kTopRow = 5;
constexpr int kBottomRow = 19;
constexpr int kListRows = 10;
constexpr int kButtonRow = 12;

constexpr tui::WindowColours kColours{
    Attr(tui::kWhite, tui::kBlack), Attr(tui::kWhite, tui::kBlack),
    Attr(tui::kLightGrey, tui::kBlack), Attr(tui::kLightRed, tui::kBlack)};

tui::Rect ChooserRect(int w) {
  const int x = 40 - w / 2;
  return tui::Rect{x, kTopRow, x + w + 4, kBottomRow};
}

} // namespace

std::vector<std::string> ReadAreaList(bbsdata::Board &board, uint16_t &longestName) {
  longestName = 0;
  std::vector<std::string> names;
  const uint8_t count = board.config.AreaCount();
  names.reserve(count);
  bbsdata::AreaRecord scratch{};
  for (unsigned n = 1; n <= count; ++n) {
    bbsdata::ReadAreaRecord(board.dos, board.config, static_cast<uint8_t>(n), scratch);
    names.push_back(scratch.areaName.get());
    longestName = std::max<uint16_t>(longestName, static_cast<uint16_t>(names.back().size()));
  }
  return names;
}

uint16_t RunAreaChooser(tui::Toolkit &tk, const std::vector<std::string> &areas,
                        uint16_t longestName) {
  const int w = std::clamp<int>(longestName, kNarrowestList, kWidestList);
  tui::Window window(tk, ChooserRect(w), tui::BorderStyle::Single, kColours, kTitle);
  window.draw();
  tui::Form form(tk, window);
  form.addKeys();
  // The monochrome look's pointers take the free column either side, so names keep w + 1.
  const bool pointers = tk.look.pointers;
  auto &list = form.add<tui::ListField>(tk.look, pointers ? 1 : 2, 1, pointers ? w + 3 : w + 1,
                                        kListRows, areas);
  form.add<tui::Button>(tk.look, kOkText, 2, kButtonRow, tui::ResultAccepted);
  form.add<tui::Button>(tk.look, kAbortText, w - 10, kButtonRow, tui::ResultCancelled);
  const int result = form.run();
  window.remove();
  return result == tui::ResultAccepted ? static_cast<uint16_t>(list.highlighted()) : 0;
}

void ChooseWorkingBase(bbsdata::Board &board, tui::Toolkit &tk) {
  std::vector<std::string> areas;
  uint16_t longest = 0;
  try {
    areas = ReadAreaList(board, longest);
  } catch (const std::bad_alloc &) {
    // A list with an entry missing would offer area k + 1 under the name of area k; with no
    // memory for the whole list the working base stays as it is.
    return;
  }
  const uint16_t chosen = RunAreaChooser(tk, areas, longest);
  if (chosen != 0)
    bbsdata::SelectWorkingArea(board.dos, board.config, static_cast<uint8_t>(chosen),
                               board.working);
}

} // namespace cvfb::screens
