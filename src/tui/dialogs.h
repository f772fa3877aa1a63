// The dialogs shared by the whole program: the error box, the yes/no question and the work
// window in which long operations print their progress.
#pragma once

#include "tui/cursor.h"
#include "tui/results.h"
#include "tui/toolkit.h"

#include <string_view>

namespace cvfb::tui {

// Shows the title and the message and waits for OK (Enter, O, Esc, a click on OK or on the
// close icon).
void ShowErrorBox(Toolkit &tk, std::string_view title, std::string_view message);

// ResultAccepted for Yes, ResultCancelled for No, Esc or the close icon.
int AskYesNo(Toolkit &tk, std::string_view question);

// Opens the work window (columns 10 to 70, rows 8 to 12) and confines the console output to its
// interior in blue on light grey. There is only ever one; opening it again changes nothing.
void OpenHoldWindow(Toolkit &tk);

// Removes the work window; the screen and the console output are as before it was opened.
void CloseHoldWindow(Toolkit &tk);

} // namespace cvfb::tui
