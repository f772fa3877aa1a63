/*
 * Shows the main menu in a loop and runs the chosen operation, until Quit or a result of 0 ends
 * it. RunMainMenu redraws the background, builds a menu, and passes the number it returns to
 * RunAction. Those numbers are the positions in which AddMainMenuItems adds the items, so the two
 * must change together with the constants in the header.
 */
#include "screens/main_menu.h"

#include "screens/add_files_dialog.h"
#include "screens/area_chooser.h"
#include "screens/statistics_editor.h"
#include "screens/take_offline_dialog.h"
#include "tui/menu.h"

namespace cvfb::screens {

using namespace filebase;

namespace {

constexpr uint8_t kLightShade = 176;
constexpr uint8_t kBackground = tui::Attr(tui::kWhite, tui::kBlack);

void RunAction(int item, bbsdata::Board &board, tui::Toolkit &tk) {
  switch (item) {
  case kItemChangeBase:
    ChooseWorkingBase(board, tk);
    break;
  case kItemEditStatistics:
    EditFileStatistics(board, tk);
    break;
  case kItemAddFiles:
    AddFilesToBase(board, tk);
    break;
  case kItemTakeOffline:
    TakeFilesOffline(board, tk);
    break;
  default:
    break;
  }
}

} // namespace

// Each selectable text is 34 characters with its two '~', so every item shows 32.
void AddMainMenuItems(tui::Menu &menu) {
  // The blank line and the "-" count too: they are items 1 and 6, which puts the first action at 2
  // and Quit at 7.
  menu.addItem("", false);
  menu.addItem(" ~C~hange working file base       ");
  menu.addItem(" ~E~dit file statistics           ");
  menu.addItem(" ~A~dd files to base              ");
  menu.addItem(" ~T~ake files offline             ");
  menu.addItem("-", false);
  menu.addItem(" ~Q~uit                           ");
}

void DrawMainBackground(const bbsdata::Board &board, tui::Toolkit &tk) {
  // The fill must come first, or it would cover the status line.
  tk.fill(tui::Rect{}, kLightShade, kBackground);
  tk.writeAt(1, tui::kScreenRows, kBackground,
             "Current Base : " + board.working.currentAreaRecord.areaName.get());
}

void RunMainMenu(bbsdata::Board &board, tui::Toolkit &tk) {
  for (;;) {
    DrawMainBackground(board, tk);
    // Declared outside the block so that the choice outlives the menu, which is destroyed before
    // the action starts.
    int choice;
    {
      // Built afresh each time, so the highlight is back on the first action after any of them.
      tui::Menu menu(tk);
      AddMainMenuItems(menu);
      menu.setBorder(tui::BorderStyle::Single);
      menu.setTitle(" Main Menu ");
      menu.setHighlighted(kItemChangeBase);
      choice = menu.run();
    }
    if (choice == 0 || choice == kItemQuit)
      return;
    RunAction(choice, board, tk);
  }
}

} // namespace cvfb::screens
