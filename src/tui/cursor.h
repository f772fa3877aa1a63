// Two small console helpers: the normal cursor shape and discarding keys typed ahead.
#pragma once

#include "tui/toolkit.h"

namespace cvfb::tui {

// The underline cursor, scan lines 6 to 7 of the character cell.
inline void SetNormalCursor(Toolkit &tk) { tk.setCursorShape(CursorShape::Underline); }

// Discards every waiting key (an extended key as both its codes); returns at once when none is
// waiting.
inline void FlushKeyboard(Toolkit &tk) { tk.flushKeyboard(); }

} // namespace cvfb::tui
