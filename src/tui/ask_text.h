// The one-line text entry with a prompt: a window with the prompt, a 30-column field holding up
// to 100 characters and the line "[ESC]ape to abort, [ENTER] to accept.".
#pragma once

#include "tui/toolkit.h"

#include <string>
#include <string_view>

namespace cvfb::tui {

inline constexpr int kAskTextFieldWidth = 30;
inline constexpr int kAskTextMaxLength = 100;

// The window for a prompt of `promptLength` characters: centred on the prompt, rows 8 to 15.
// It is kept wide enough for the field and narrow enough for the screen; a prompt too long for
// the widest window is cut at its right border.
Rect AskTextRect(int promptLength);

// Shows the prompt and returns the text typed when Enter ends it, or an empty text for Esc or a
// click on the close icon. The screen is restored before it returns.
std::string AskText(Toolkit &tk, std::string_view prompt);

} // namespace cvfb::tui
