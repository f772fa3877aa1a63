// The extended description editor: a window over the statistics list that shows a file's five
// extended lines and takes new ones, line by line from the first, saving the record when the
// window closes if at least one line was entered.
#pragma once

#include "bbsdata/board.h"
#include "screens/page_entry.h"
#include "tui/toolkit.h"

namespace cvfb::screens {

// Entered lines replace lines 1 to k - 1; an empty line (or Esc) ends the entry and the lines
// from it on keep their text. An entry that was not loaded is left alone. A failed save puts the
// page copy back and says so. The screen beneath the window is restored exactly.
void EditExtendedDescription(bbsdata::Board &board, tui::Toolkit &tk, PageEntry &entry);

} // namespace cvfb::screens
