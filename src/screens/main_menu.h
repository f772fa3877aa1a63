// The main menu: the program's spine. Each choice runs one operation to completion and the
// menu is then drawn afresh over its background and status line.
#pragma once

#include "bbsdata/board.h"
#include "tui/menu.h"
#include "tui/toolkit.h"

#include <string>
#include <vector>

namespace cvfb::screens {

// Item numbers as the menu returns them (the order in which the items are added).
inline constexpr int kItemChangeBase = 2;
inline constexpr int kItemEditStatistics = 3;
inline constexpr int kItemAddFiles = 4;
inline constexpr int kItemTakeOffline = 5;
inline constexpr int kItemQuit = 7;

// The menu's items in their order; each selectable text shows 32 characters.
void AddMainMenuItems(tui::Menu &menu);

// Runs until the operator chooses Quit or leaves the menu with Esc.
void RunMainMenu(bbsdata::Board &board, tui::Toolkit &tk);

// Fills the screen with the light shade and writes the status line.
void DrawMainBackground(const bbsdata::Board &board, tui::Toolkit &tk);

} // namespace cvfb::screens
