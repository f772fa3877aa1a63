// The text of a description file as an upload carries it (FILE_ID.DIZ, DESC.SDI), made into the
// lines a file base can hold. Such files are written for the board's screen: code page 437, ANSI
// colour and cursor sequences, an end-of-file byte and often a SAUCE record behind it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cvfb::archive {

// The lines of a description file's text, cleaned:
// - everything from the first 0x1A on is gone, as is a SAUCE record (the last 128 bytes, when
//   they begin "SAUCE00") together with the COMNT block in front of it;
// - ANSI escape sequences are removed, a cursor-forward ESC[nC becoming n spaces;
// - tabs become spaces up to the next column that is a multiple of 8;
// - CR LF, CR and LF each end a line; other bytes below 0x20 are dropped;
// - trailing spaces are cut, and blank lines before the first and after the last text go.
// Every byte from 0x20 up (code page 437) is kept as it is. Pure: no state, no allocation
// beyond the result.
std::vector<std::string> CleanDescriptionText(std::string_view raw);

// The cursor-forward count a single sequence may ask for; a larger one is held to it, so that a
// few bytes of input never make a long line.
inline constexpr std::size_t kMaxCursorForward = 80;

} // namespace cvfb::archive
