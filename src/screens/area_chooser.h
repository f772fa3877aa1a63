// Choosing the working file base: every file area listed by name in a small window; the area
// picked becomes the working base.
#pragma once

#include "bbsdata/board.h"
#include "tui/toolkit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cvfb::screens {

// The names of areas 1 to AreaCount in area order, so that entry k (from 1) is always area k,
// and the longest name's length. A record that cannot be read gives the name left by the read
// before it (an empty name for area 1): the entry is kept, so no later entry moves.
std::vector<std::string> ReadAreaList(bbsdata::Board &board, uint16_t &longestName);

// Runs the chooser form over `areas`. Returns the number (from 1) of the entry chosen by Enter
// or a double click in the list, the OK button or F10; 0 for Esc, ABORT, the close icon or an
// empty list. The screen beneath the window is restored.
uint16_t RunAreaChooser(tui::Toolkit &tk, const std::vector<std::string> &areas,
                        uint16_t longestName);

// The main menu's entry: lists the areas and makes the one picked the working base, reading its
// record again even when it already is. Backing out leaves the working base as it was.
void ChooseWorkingBase(bbsdata::Board &board, tui::Toolkit &tk);

} // namespace cvfb::screens
