// Code page 437, the character set of the board's files and of the screen cells.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cvfb::text {

// The Unicode code point that shows a code page 437 character; 0 shows as a blank.
char32_t Cp437ToUnicode(uint8_t ch);

// The UTF-8 text of one code page 437 character.
std::string Cp437ToUtf8(uint8_t ch);

// The UTF-8 text of a code page 437 text; a 0 byte shows as a blank, as on the screen.
std::string Cp437TextToUtf8(std::string_view text);

// The code point of the UTF-8 sequence at `text[i]`, advancing `i` past it; nullopt (and `i`
// unmoved) when no well-formed sequence starts there.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t &i);

// The code page 437 text of a UTF-8 text (what a user types on a UTF-8 terminal), or nullopt
// when a character has no code page 437 form. Bytes that are not UTF-8 are taken as code page
// 437 already.
std::optional<std::string> Utf8ToCp437(std::string_view text);

// The first character of a UTF-8 text that has no code page 437 form (what Utf8ToCp437 refuses),
// or nullopt when every one has one.
std::optional<char32_t> FirstCharacterWithoutCp437(std::string_view text);

// The character in the case DOS gives names and compares them in: ASCII letters upper case,
// the accented lower-case letters as the code page's upper-case partner (e with acute 130 to
// 144, a with diaeresis 132 to 142) or, where the code page has none, the plain capital
// (a with circumflex 131 to A). Everything else is itself.
uint8_t Cp437Upper(uint8_t ch);
std::string Cp437Upper(std::string_view text);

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

} // namespace cvfb::text
