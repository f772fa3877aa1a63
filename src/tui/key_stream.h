// The input from a terminal as a stream: bytes curses passed on undecoded and the keys it did
// decode go in, the program's input events come out. Pure, and the terminal backend's only way
// of naming input, so every byte stream can be checked without a terminal:
// - an escape sequence, an Alt key or the Esc key after ESC, with the bytes of a key that come
//   apart over a slow line kept together;
// - mouse reports in both the X10 form (ESC [ M and three bytes) and the SGR form
//   (ESC [ < b ; x ; y M), whatever the terminal's description says it sends;
// - characters in the locale's encoding, where bytes that are not valid in it are dropped and
//   reading goes on at once with the byte after them.
#pragma once

#include "tui/backend.h"

#include <array>
#include <cwchar>
#include <deque>
#include <optional>
#include <string>

namespace cvfb::tui {

// How the locale turns bytes into characters.
struct InputCharset {
  enum class Kind {
    MetaAlt,    // bytes 0x80-0xFF are no characters: a byte with the top bit set is Alt+key
    SingleByte, // each byte is one character; `upper` names those from 0x80 up
    Utf8,
    Multibyte, // another multibyte encoding, read through the C library's mbrtowc
  };
  Kind kind = Kind::MetaAlt;
  std::array<char32_t, 128> upper{}; // SingleByte: the character of byte 0x80 + i, 0 for none

  static InputCharset MetaAltBytes() { return {}; }
  static InputCharset Utf8Text() { return {Kind::Utf8, {}}; }
  static InputCharset SingleByteText(const std::array<char32_t, 128> &upper) {
    return {Kind::SingleByte, upper};
  }
  static InputCharset MultibyteText() { return {Kind::Multibyte, {}}; }
};

class KeyStream {
public:
  explicit KeyStream(InputCharset charset) : charset_(charset) {}

  // A byte that curses passed on as it came.
  void byte(unsigned char b);
  // A key or click that curses decoded itself. It ends whatever was unfinished.
  void event(const InputEvent &e);
  // The wait that waitMs() asked for passed with nothing read, or curses read something that is
  // no key of the program's: what is unfinished ends as it is.
  void endUnfinished();

  // How long to wait for the next byte before endUnfinished(): -1 when nothing is unfinished (the
  // caller's own wait), 0 right after ESC (curses has waited the escape delay for the byte
  // after it already), `escDelayMs` for the rest of a key's sequence or character.
  int waitMs(int escDelayMs) const;
  bool unfinished() const { return state_ != State::Ground || charLength_ > 0; }

  std::optional<InputEvent> take();

private:
  enum class State { Ground, AfterEsc, Sequence, X10Mouse };
  enum class CharStep { More, Done, Invalid, InvalidRetry };

  void ground(unsigned char b);
  void afterEsc(unsigned char b);
  void inSequence(unsigned char b);
  void inX10Mouse(unsigned char b);
  void character(unsigned char b);
  CharStep decodeChar(unsigned char b, char32_t &ch);
  CharStep decodeUtf8(unsigned char b, char32_t &ch);
  CharStep decodeMultibyte(unsigned char b, char32_t &ch);
  void typed(char32_t ch);
  void endSequence();
  void emitKey(Key key);
  void flushEsc();
  void dropUnfinished();

  InputCharset charset_;
  State state_ = State::Ground;
  bool escBeforeChar_ = false; // ESC came before the character being assembled: Alt with it
  std::string sequence_;       // after ESC; or the three bytes of an X10 mouse report
  // The character being assembled.
  int charLength_ = 0;
  int utf8Need_ = 0;
  char32_t utf8Code_ = 0;
  unsigned char utf8Low_ = 0x80, utf8High_ = 0xBF;
  std::string multibyte_;
  std::deque<InputEvent> out_;
};

// A mouse report that followed ESC: "[M" and three bytes (X10 and normal tracking) or
// "[<b;x;yM" (SGR). A left-button press becomes a click on that cell; other buttons,
// releases, motion and wheel, and cells off the screen, nothing.
std::optional<InputEvent> DecodeMouseReport(std::string_view afterEsc);
bool IsMouseReport(std::string_view afterEsc);

} // namespace cvfb::tui
