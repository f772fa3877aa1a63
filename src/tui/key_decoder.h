// Turns what a terminal sends into the program's keys (character codes and PC extended keys).
// Everything here is pure: the terminal backend reads the input, these functions name it, so
// every mapping can be checked without a terminal.
#pragma once

#include "tui/keys.h"

#include <span>
#include <string_view>

namespace cvfb::tui {

// Where a terminal key comes from.
enum class KeySource {
  Curses,   // a curses function-key code (KEY_UP, KEY_F(1), ...)
  Named,    // a key the terminal description names by an extended capability (kUP5, ...)
  Alt,      // ESC followed by a character: the character typed with Alt held
  Sequence, // an escape sequence curses did not recognise, without its leading ESC ("[A")
};

struct KeyEntry {
  KeySource source;
  int code;              // Curses: the KEY_* code; Alt: the character
  std::string_view text; // Named: the capability name; Sequence: the bytes after ESC
  Key key;
};

// The whole translation table.
std::span<const KeyEntry> KeyTable();

// A curses function-key code; kKeyNone for a key the program has no use for.
Key DecodeCursesKey(int cursesKey);

// A key named by an extended terminfo capability ("kUP5" is Ctrl+Up); kKeyNone if unknown.
Key DecodeNamedKey(std::string_view capability);

// ESC followed by `ch`: the Alt key of that character (either case of a letter);
// kKeyNone when the PC keyboard has no such Alt key.
Key DecodeAltCharacter(char32_t ch);

// A byte with the meta bit set, as terminals with 8-bit input send a key typed with Alt held:
// the Alt key of the byte without that bit; kKeyNone for bytes below 0x80 and for characters
// the PC keyboard has no Alt key for.
Key DecodeMetaByte(unsigned char byte);

// The bytes that followed ESC in a sequence curses left undecoded; kKeyNone if unknown.
Key DecodeEscapeSequence(std::string_view afterEsc);

// A typed character as a Unicode code point. Control characters are themselves, except that
// both Enter codes (CR, LF) are 13 and both Backspace codes (^H, DEL) are 8. Characters
// beyond ASCII become their code page 437 code, kKeyNone when code page 437 has none.
Key DecodeCharacter(char32_t ch);

} // namespace cvfb::tui
