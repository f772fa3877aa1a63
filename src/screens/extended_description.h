// The extended description editor: a window over the statistics list that shows a file's five
// extended lines and takes new ones, line by line from the first, saving the record when the
// window closes if at least one line was entered.
#pragma once

#include "bbsdata/board.h"
#include "screens/page_entry.h"
#include "tui/toolkit.h"

namespace cvfb::screens {

// Entered lines replace lines 1 to k - 1; an empty line (or Esc) ends the entry and the lines
// from it on keep their text. An entry that was not loaded is left alone. A failed save says
// why in an error box and opens the window again with the lines entered, for the operator to
// save again (Enter) or give up (Esc); the page copy keeps what the base holds. The screen
// beneath the window is restored exactly. Returns the save, for the caller's status line.
SaveResult EditExtendedDescription(bbsdata::Board &board, tui::Toolkit &tk, PageEntry &entry);

} // namespace cvfb::screens
