/*
 * Carries a session from an unread board to its exit code in two stages. PrepareBoard needs no
 * screen and fills the Board that the second stage reads, so RunEditor may follow only when
 * proceed is set. RunEditor settles the display, then gives control to the menu until it returns.
 * RunWithLastHandler is the outer shell for a body that runs both.
 */
#include "app/startup.h"

#include "screens/colour_scheme.h"
#include "screens/main_menu.h"
#include "tui/dialogs.h"

#include <cstdio>
#include <exception>

namespace cvfb::app {

using bbsdata::Board;

std::vector<std::string> BannerLines() {
  return {"Corvane BBS File Base Editor v1.0",
          "Copyright (c) the cvfbedit developers. Free to use and share.", ""};
}

std::vector<std::string> ConfigWarningLines() {
  return {"", "WARNING: Couldn't find BBS files.  Make",
          "sure Corvane BBS has been properly installed,",
          "or that you are in the correct directory."};
}

Preparation PrepareBoard(Board &board) {
  Preparation prep;
  int home = bbsdata::FindHomeDir(board.dos, board.homeDir);
  if (home != 0) {
    // A nonzero result of FindHomeDir is the exit code itself, so its values must stay equal to
    // kExitNoHomeVariable and kExitNoConfigInHome.
    prep.exitCode = home;
    return prep;
  }
  board.dos.lastIoResult = dos::kIoOk;
  // Only a home directory that could not be made current leaves the file out of reach here.
  if (!board.dos.exists(bbsdata::kSystemConfigFileName)) {
    prep.exitCode = kExitNormal;
    return prep;
  }
  if (!bbsdata::ReadSystemConfig(board.dos, board.homeDir, board.config)) {
    prep.exitCode = kExitConfigUnreadable;
    prep.lines = ConfigWarningLines();
    return prep;
  }
  prep.proceed = true;
  return prep;
}

namespace {

void DecideDisplay(tui::Toolkit &tk) {
  if (tk.colourDisplay()) {
    tk.forceMonochrome = false;
  } else {
    tk.forceMonochrome = true;
    tk.look = tui::Look::MonochromeDefaults();
  }
}

void WriteBanner(tui::Toolkit &tk) {
  tk.setCursorShape(tui::CursorShape::Underline);
  tk.console().setAttr(tui::Attr(tui::kWhite, tui::kBlack));
  tk.clearScreen(tui::Attr(tui::kWhite, tui::kBlack));
  for (const std::string &line : BannerLines())
    tk.console().writeLine(line);
  tk.present();
}

} // namespace

int RunEditor(Board &board, tui::Toolkit &tk, bool &showBanner) {
  // Cleared first, so that the early return and an exception from the menu both leave it false.
  showBanner = false;
  DecideDisplay(tk);
  tk.clearScreen(tui::Attr(tui::kLightGrey, tui::kBlack));
  screens::ApplyColourScheme(tk);
  // Tested before the selection below, since a board without areas has no area 1 to select.
  if (board.config.AreaCount() == 0) {
    tui::ShowErrorBox(tk, "ERROR", "There are no active file areas");
    return kExitNormal;
  }
  bbsdata::SelectWorkingArea(board.dos, board.config, 1, board.working);
  screens::RunMainMenu(board, tk);
  WriteBanner(tk);
  showBanner = true;
  return kExitNormal;
}

} // namespace cvfb::app

namespace cvfb::app {

int RunWithLastHandler(const std::function<int()> &body) {
  try {
    return body();
  } catch (const std::exception &e) {
    // Output still buffered goes out before the error message.
    std::fflush(stdout);
    std::fprintf(stderr, "cvfbedit: internal error: %s\n", e.what());
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "cvfbedit: internal error: an unknown exception\n");
  }
  // Reached only from the handlers; a body that returns leaves from inside the try.
  return 1;
}

} // namespace cvfb::app
