// The one seam between the toolkit and a display: a backend presents the cell buffer and
// delivers input. The terminal backend (ncurses) and the headless one for tests implement it.
#pragma once

#include "tui/keys.h"
#include "tui/screen.h"

#include <optional>

namespace cvfb::tui {

struct InputEvent {
  enum class Kind { Key, Mouse };
  Kind kind = Kind::Key;
  Key key = kKeyNone;   // for Kind::Key
  int col = 0, row = 0; // for Kind::Mouse: 1-based screen cell of a left-button press
  bool doubleClick = false;

  static InputEvent KeyPress(Key k) { return {Kind::Key, k, 0, 0, false}; }
  static InputEvent Click(int col, int row, bool dbl = false) {
    return {Kind::Mouse, kKeyNone, col, row, dbl};
  }
};

class Backend {
public:
  virtual ~Backend() = default;
  // Shows the screen, cursor included. Only what changed since the last call need be sent.
  virtual void present(const Screen &screen) = 0;
  // The next input event. timeoutMs < 0 waits for one; 0 only looks whether one is waiting.
  virtual std::optional<InputEvent> nextEvent(int timeoutMs) = 0;
  // True when the display shows no colours (this host's counterpart of a monochrome adapter).
  virtual bool monochrome() const = 0;
};

} // namespace cvfb::tui
