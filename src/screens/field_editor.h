// The line reader of the statistics editor: one line typed at the console cursor, built only at
// its end (typing appends, Backspace removes the last character), within a fixed set of
// characters. The caller prepares the screen; the reader only echoes what it accepts.
#pragma once

#include "tui/toolkit.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace cvfb::screens {

// Every printable ASCII character except the backquote and the tilde: what may start a line.
bool IsFieldBaseChar(uint8_t ch);
// The keys the reader acts on: the base set, the backquote, Enter, Esc and Backspace.
bool IsFieldEditingKey(uint8_t ch);

// Reads one line of at most `maxLength` characters (at most 255). `firstKey` (0 for none) starts
// the line when it is in the base set and is lost otherwise. Returns the text at Enter, or an
// empty text at Esc. Extended keys (0 and a scan code) are ignored as a whole, and every key
// waiting in the keyboard buffer at the end is discarded. A line that is not empty at the start
// (`initial`, cut to the length; the text of a save that failed, for the operator to retry) is
// echoed first and takes the place of `firstKey`.
std::string EditField(tui::Toolkit &tk, uint8_t firstKey, int16_t maxLength,
                      std::string_view initial = {});

} // namespace cvfb::screens
