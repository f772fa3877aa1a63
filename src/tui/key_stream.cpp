#include "tui/key_stream.h"

#include "tui/key_decoder.h"

#include <charconv>
#include <cwchar>

namespace cvfb::tui {

namespace {

constexpr unsigned char kEsc = 0x1B;
// Longer than any key's sequence or a mouse report on a terminal of 9999 x 9999 cells; the
// start of a sequence that never ends is dropped at this length.
constexpr std::size_t kMaxSequence = 32;
// The X10 report: "[M", then the button and the column and row, each as 32 + the value.
constexpr std::size_t kX10ReportLength = 5;
constexpr int kReportOffset = 32;
// Button bits of a report: both low bits (which button, 3 for a release in the X10 form),
// motion, the wheel and the extra buttons. A left-button press has none of them set; the
// modifier bits (Shift 4, Meta 8, Ctrl 16) do not stop a press being a click.
constexpr int kNotALeftPress = 3 | 32 | 64 | 128;

std::optional<InputEvent> ClickAt(int cb, int col, int row, bool press) {
  if (!press || (cb & kNotALeftPress) != 0)
    return std::nullopt;
  if (col < 1 || col > kScreenCols || row < 1 || row > kScreenRows)
    return std::nullopt;
  return InputEvent::Click(col, row);
}

bool ParseNumber(std::string_view &text, int &value, char end) {
  const char *first = text.data(), *last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr == first || ptr == last || *ptr != end)
    return false;
  text.remove_prefix(static_cast<std::size_t>(ptr - first) + 1);
  return true;
}

} // namespace

bool IsMouseReport(std::string_view afterEsc) {
  if (afterEsc.size() == kX10ReportLength && afterEsc.starts_with("[M"))
    return true;
  return afterEsc.size() > 2 && afterEsc.starts_with("[<") &&
         (afterEsc.back() == 'M' || afterEsc.back() == 'm');
}

std::optional<InputEvent> DecodeMouseReport(std::string_view afterEsc) {
  if (!IsMouseReport(afterEsc))
    return std::nullopt;
  if (afterEsc[1] == 'M') {
    auto value = [&](std::size_t i) {
      return static_cast<unsigned char>(afterEsc[i]) - kReportOffset;
    };
    return ClickAt(value(2), value(3), value(4), true);
  }
  const bool press = afterEsc.back() == 'M';
  std::string_view fields = afterEsc.substr(2);
  int cb = 0, col = 0, row = 0;
  if (!ParseNumber(fields, cb, ';') || !ParseNumber(fields, col, ';') ||
      !ParseNumber(fields, row, afterEsc.back()) || !fields.empty())
    return std::nullopt;
  return ClickAt(cb, col, row, press);
}

void KeyStream::byte(unsigned char b) {
  switch (state_) {
  case State::Ground:
    ground(b);
    break;
  case State::AfterEsc:
    afterEsc(b);
    break;
  case State::Sequence:
    inSequence(b);
    break;
  case State::X10Mouse:
    inX10Mouse(b);
    break;
  }
}

void KeyStream::event(const InputEvent &e) {
  dropUnfinished();
  out_.push_back(e);
}

void KeyStream::endUnfinished() { dropUnfinished(); }

int KeyStream::waitMs(int escDelayMs) const {
  if (state_ == State::AfterEsc)
    return 0;
  return unfinished() ? escDelayMs : -1;
}

std::optional<InputEvent> KeyStream::take() {
  if (out_.empty())
    return std::nullopt;
  InputEvent e = out_.front();
  out_.pop_front();
  return e;
}

void KeyStream::ground(unsigned char b) {
  const bool multibyte =
      charset_.kind == InputCharset::Kind::Utf8 || charset_.kind == InputCharset::Kind::Multibyte;
  if (charLength_ > 0 || (multibyte && b >= 0x80)) {
    character(b);
    return;
  }
  if (b == kEsc) {
    flushEsc();
    state_ = State::AfterEsc;
    return;
  }
  if (b < 0x80) {
    typed(b);
    return;
  }
  if (charset_.kind == InputCharset::Kind::MetaAlt) {
    // Where the locale has no characters beyond ASCII, the top bit is what a terminal with
    // 8-bit input sets for a key typed with Alt held.
    if (Key alt = DecodeMetaByte(b); alt != kKeyNone)
      emitKey(alt);
    else
      flushEsc();
    return;
  }
  // A single-byte locale's letters are letters, never Alt keys.
  if (char32_t ch = charset_.upper[b - 0x80]; ch != 0)
    typed(ch);
  else
    flushEsc();
}

// ESC has come alone: curses found no sequence of the terminal's description after it, either
// because nothing followed within the escape delay (the Esc key) or because what followed is
// not in the description. What follows decides between the Esc key, an Alt key and a sequence
// of another terminal type.
void KeyStream::afterEsc(unsigned char b) {
  if (b == '[' || b == 'O') {
    state_ = State::Sequence;
    sequence_.assign(1, static_cast<char>(b));
    return;
  }
  if (b == kEsc) {
    out_.push_back(InputEvent::KeyPress(kKeyEsc));
    return;
  }
  state_ = State::Ground;
  escBeforeChar_ = true;
  ground(b);
}

// Parameter and intermediate bytes, then one final byte; the linux console adds "[[x", and
// "ESC O" takes one byte only. A byte that cannot be part of a sequence (a control character,
// ESC, a byte beyond ASCII) ends the sequence unfinished, and is read afresh.
void KeyStream::inSequence(unsigned char b) {
  if (b < 0x20 || b >= 0x7F) {
    state_ = State::Ground;
    sequence_.clear();
    ground(b);
    return;
  }
  sequence_ += static_cast<char>(b);
  if (sequence_[0] == 'O') {
    endSequence();
    return;
  }
  if (sequence_ == "[M") {
    state_ = State::X10Mouse;
    return;
  }
  const bool parameter = b >= 0x20 && b <= 0x3F;
  if (parameter || sequence_ == "[[") {
    if (sequence_.size() >= kMaxSequence)
      dropUnfinished();
    return;
  }
  endSequence();
}

// The three bytes of an X10 report may take any value from 32 up, ESC and letters included:
// they are the report's, never keys.
void KeyStream::inX10Mouse(unsigned char b) {
  sequence_ += static_cast<char>(b);
  if (sequence_.size() == kX10ReportLength)
    endSequence();
}

void KeyStream::endSequence() {
  if (Key key = DecodeEscapeSequence(sequence_); key != kKeyNone)
    out_.push_back(InputEvent::KeyPress(key));
  else if (auto click = DecodeMouseReport(sequence_))
    out_.push_back(*click);
  // An unknown sequence, or a mouse report of no click, is dropped whole rather than typed
  // into a field as text.
  state_ = State::Ground;
  sequence_.clear();
}

void KeyStream::character(unsigned char b) {
  char32_t ch = 0;
  switch (decodeChar(b, ch)) {
  case CharStep::More:
    ++charLength_;
    return;
  case CharStep::Done:
    charLength_ = 0;
    typed(ch);
    return;
  case CharStep::Invalid:
    dropUnfinished();
    return;
  case CharStep::InvalidRetry:
    dropUnfinished();
    ground(b);
    return;
  }
}

// Bytes that are not valid in the locale's encoding are dropped the moment that shows, and
// nothing after them is held back: a byte that ends a sequence early is read afresh, as the
// start of the next character or key.
KeyStream::CharStep KeyStream::decodeChar(unsigned char b, char32_t &ch) {
  return charset_.kind == InputCharset::Kind::Utf8 ? decodeUtf8(b, ch) : decodeMultibyte(b, ch);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
KeyStream::CharStep KeyStream::decodeUtf8(unsigned char b, char32_t &ch) {
  if (utf8Need_ > 0) {
    if (b < utf8Low_ || b > utf8High_) {
      utf8Need_ = 0;
      return CharStep::InvalidRetry;
    }
    utf8Code_ = (utf8Code_ << 6) | (b & 0x3F);
    utf8Low_ = 0x80;
    utf8High_ = 0xBF;
    if (--utf8Need_ > 0)
      return CharStep::More;
    ch = utf8Code_;
    return CharStep::Done;
  }
  if (b < 0x80) {
    ch = b;
    return CharStep::Done;
  }
  utf8Low_ = 0x80;
  utf8High_ = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    utf8Need_ = 1;
    utf8Code_ = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8Need_ = 2;
    utf8Code_ = b & 0x0F;
    if (b == 0xE0)
      utf8Low_ = 0xA0; // below: overlong
    if (b == 0xED)
      utf8High_ = 0x9F; // above: surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8Need_ = 3;
    utf8Code_ = b & 0x07;
    if (b == 0xF0)
      utf8Low_ = 0x90; // below: overlong
    if (b == 0xF4)
      utf8High_ = 0x8F; // above: beyond U+10FFFF
  } else {
    return CharStep::Invalid; // a continuation byte alone, or a byte UTF-8 never uses
  }
  return CharStep::More;
}

// Another multibyte encoding, as the C library's current locale defines it.
KeyStream::CharStep KeyStream::decodeMultibyte(unsigned char b, char32_t &ch) {
  multibyte_ += static_cast<char>(b);
  std::mbstate_t state{};
  wchar_t wc = 0;
  const std::size_t n = std::mbrtowc(&wc, multibyte_.data(), multibyte_.size(), &state);
  if (n == static_cast<std::size_t>(-2))
    return CharStep::More;
  const bool alone = multibyte_.size() == 1;
  multibyte_.clear();
  if (n == static_cast<std::size_t>(-1))
    return alone ? CharStep::Invalid : CharStep::InvalidRetry;
  ch = static_cast<char32_t>(wc);
  return CharStep::Done;
}

void KeyStream::typed(char32_t ch) {
  if (escBeforeChar_) {
    escBeforeChar_ = false;
    if (Key alt = DecodeAltCharacter(ch); alt != kKeyNone) {
      out_.push_back(InputEvent::KeyPress(alt));
      return;
    }
    out_.push_back(InputEvent::KeyPress(kKeyEsc));
  }
  if (Key key = DecodeCharacter(ch); key != kKeyNone)
    out_.push_back(InputEvent::KeyPress(key));
}

void KeyStream::emitKey(Key key) {
  flushEsc();
  out_.push_back(InputEvent::KeyPress(key));
}

// An ESC that came before a character that proved to be no Alt key is the Esc key.
void KeyStream::flushEsc() {
  if (escBeforeChar_) {
    escBeforeChar_ = false;
    out_.push_back(InputEvent::KeyPress(kKeyEsc));
  }
}

// What is unfinished ends: an ESC alone is the Esc key; the start of a sequence, a mouse report
// or a character whose rest never came is dropped.
void KeyStream::dropUnfinished() {
  if (state_ == State::AfterEsc)
    out_.push_back(InputEvent::KeyPress(kKeyEsc));
  state_ = State::Ground;
  sequence_.clear();
  charLength_ = 0;
  utf8Need_ = 0;
  multibyte_.clear();
  flushEsc();
}

} // namespace cvfb::tui
