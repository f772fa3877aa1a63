// An error box for a sentence of any length: the lines of the box are the sentence wrapped at
// word boundaries to fit the screen, so that no part of a reason is cut off.
#pragma once

#include "tui/toolkit.h"

#include <string>
#include <string_view>
#include <vector>

namespace cvfb::screens {

// The words of `text` in lines of at most `width` characters (a longer word is cut).
std::vector<std::string> WrapWords(std::string_view text, std::size_t width);

// A reason the core gives ("the file base is in use ...") as a box shows it: a sentence, its
// first letter upper case, ending in a full stop.
std::string Sentence(std::string_view reason);

// Shows the title, the headline (when not empty) and the sentence wrapped, and waits for OK.
void ShowWrappedError(tui::Toolkit &tk, std::string_view title, std::string_view headline,
                      std::string_view sentence);

} // namespace cvfb::screens
