// The program's one colour scheme, written into the toolkit's shared look and form settings.
#pragma once

#include "tui/toolkit.h"

namespace cvfb::screens {

// Clears the screen and sets the window, menu, list, button and input-field colours, the field
// fill character and options, and the shared form keys. The monochrome pointers of the look are
// left as the display decision set them.
void ApplyColourScheme(tui::Toolkit &tk);

} // namespace cvfb::screens
