// Code page 437, the character set of the board's files and of the screen cells.
#pragma once

#include <cstdint>
#include <string>

namespace cvfb::tui {

// The Unicode code point that shows a code page 437 character; 0 shows as a blank.
char32_t Cp437ToUnicode(uint8_t ch);

// The UTF-8 text of one code page 437 character.
std::string Cp437ToUtf8(uint8_t ch);

// A plain-ASCII stand-in for terminals without UTF-8: box drawing becomes + - | =, shades #.
char Cp437ToAscii(uint8_t ch);

// The letter that names, in a terminal's alternate character set (the VT100 line-drawing set
// and the PC additions terminfo knows), the character that shows a code page 437 one: 'q' for
// the horizontal line, 'a' for the shades. Double lines become single ones. 0 when the set has
// nothing like it.
char Cp437ToAcs(uint8_t ch);

// The code page 437 character that shows a code point, or 0 when there is none (tests and the
// sample board write literal UTF-8 and need the byte back).
uint8_t UnicodeToCp437(char32_t cp);

} // namespace cvfb::tui
