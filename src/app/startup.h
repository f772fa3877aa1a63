// Start-up and exit of the editor: the home directory, the system configuration, the colour
// scheme, the first working base, the main menu and the closing banner.
#pragma once

#include "bbsdata/board.h"
#include "tui/toolkit.h"

#include <functional>
#include <string>
#include <vector>

namespace cvfb::app {

inline constexpr int kExitNormal = 0;
inline constexpr int kExitNoTerminal = 1; // no terminal, or one that cannot show the screen
inline constexpr int kExitConfigUnreadable = 2;
// The operator left at the message of a terminal smaller than 80 x 25.
inline constexpr int kExitTerminalTooSmall = 3;
inline constexpr int kExitNoHomeVariable = 6;
inline constexpr int kExitNoConfigInHome = 7;

// What the part of start-up that needs no screen decided.
struct Preparation {
  bool proceed = false;           // go on to the screen
  int exitCode = kExitNormal;     // when not proceeding
  std::vector<std::string> lines; // what to print on the terminal before ending
};

// Finds the home directory, makes it current and reads the system configuration. These steps
// come before the terminal is taken over, so that their messages stay readable on the terminal
// after the program has ended.
Preparation PrepareBoard(bbsdata::Board &board);

// Runs the program's `body` and returns its exit code. The last handler: an exception that
// would otherwise end the program by abort (with a core, the terminal left as it was) is
// reported on stderr as "cvfbedit: internal error: ..." and gives exit code 1.
int RunWithLastHandler(const std::function<int()> &body);

// The screen part of start-up and the main menu: decides colour or monochrome, applies the
// colour scheme, refuses a board without file areas, makes area 1 the working base, runs the
// main menu and writes the banner. `showBanner` tells whether the banner was written (the
// terminal front end prints it again once the terminal is given back). Returns the exit code.
int RunEditor(bbsdata::Board &board, tui::Toolkit &tk, bool &showBanner);

// The three lines written when the program ends normally.
std::vector<std::string> BannerLines();

// The warning printed when "bbsstats.cvn" cannot be opened.
std::vector<std::string> ConfigWarningLines();

} // namespace cvfb::app
