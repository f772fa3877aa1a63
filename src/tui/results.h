// Dialog and form results, shared by the toolkit's forms and the program's dialogs.
#pragma once

namespace cvfb::tui {

inline constexpr int ResultAccepted = 3;  // OK, Yes, or Enter in a text entry
inline constexpr int ResultCancelled = 4; // No, Esc, or a click on the close icon

} // namespace cvfb::tui
