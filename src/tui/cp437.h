// The toolkit draws its cells in code page 437; the table itself is a text service below it.
#pragma once

#include "text/cp437.h"

namespace cvfb::tui {

using text::Cp437ToAcs;
using text::Cp437ToAscii;
using text::Cp437ToUnicode;
using text::Cp437ToUtf8;
using text::UnicodeToCp437;

} // namespace cvfb::tui
