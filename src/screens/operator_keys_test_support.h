// A backend for the operations' tests that types the way an operator does: a scripted key
// arrives only when the program waits for one, so the keyboard flush at the end of a field
// discards nothing unless the script says the key was typed ahead. Keys typed ahead are already
// waiting in the buffer when the program looks without waiting.
#pragma once

#include "tui/backend.h"
#include "tui/headless_backend.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string_view>

namespace cvfb::screens::editor_testing {

class OperatorBackend : public tui::Backend {
public:
  OperatorBackend &key(tui::Key k) { return push(tui::InputEvent::KeyPress(k), false); }
  OperatorBackend &keys(std::initializer_list<tui::Key> ks) {
    for (tui::Key k : ks)
      key(k);
    return *this;
  }
  OperatorBackend &text(std::string_view chars) {
    for (char c : chars)
      key(static_cast<uint8_t>(c));
    return *this;
  }
  OperatorBackend &click(int col, int row, bool doubleClick = false) {
    return push(tui::InputEvent::Click(col, row, doubleClick), false);
  }
  // A key already waiting in the keyboard buffer when the one before it is read.
  OperatorBackend &typedAhead(tui::Key k) { return push(tui::InputEvent::KeyPress(k), true); }
  // Something the operator does between keys, the next time the program waits: look at the
  // presented screen, or change a file behind the program's back.
  OperatorBackend &then(std::function<void(const tui::Screen &presented)> action) {
    script_.push_back({tui::InputEvent{}, false, std::move(action)});
    return *this;
  }

  size_t remaining() const { return script_.size(); }
  int presents() const { return presents_; }
  const tui::Screen &presented() const { return presented_; }

  void present(const tui::Screen &screen) override {
    presented_ = screen;
    ++presents_;
  }
  std::optional<tui::InputEvent> nextEvent(int timeoutMs) override {
    while (timeoutMs < 0 && !script_.empty() && script_.front().action) {
      auto action = std::move(script_.front().action);
      script_.pop_front();
      action(presented_);
    }
    if (script_.empty() || script_.front().action || (timeoutMs >= 0 && !script_.front().ahead)) {
      if (timeoutMs < 0)
        throw tui::ScriptExhausted();
      return std::nullopt;
    }
    tui::InputEvent e = script_.front().event;
    script_.pop_front();
    return e;
  }
  bool monochrome() const override { return false; }

private:
  struct Entry {
    tui::InputEvent event;
    bool ahead;
    std::function<void(const tui::Screen &)> action = {};
  };
  OperatorBackend &push(tui::InputEvent e, bool ahead) {
    script_.push_back({e, ahead});
    return *this;
  }

  std::deque<Entry> script_;
  tui::Screen presented_;
  int presents_ = 0;
};

} // namespace cvfb::screens::editor_testing
