// A backend without a terminal, for tests: input comes from a script of keys and clicks, and
// the presented screen can be inspected. A script that runs out while the program waits for
// input throws ScriptExhausted, so a test fails clearly instead of hanging.
#pragma once

#include "tui/backend.h"

#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace cvfb::tui {

struct ScriptExhausted : std::runtime_error {
  ScriptExhausted()
      : std::runtime_error("the key script ran out while the program waited for input") {}
};

class HeadlessBackend : public Backend {
public:
  explicit HeadlessBackend(bool monochrome = false) : monochrome_(monochrome) {}

  HeadlessBackend &key(Key k);
  HeadlessBackend &keys(std::initializer_list<Key> ks);
  HeadlessBackend &text(std::string_view chars); // each byte as a character key
  HeadlessBackend &click(int col, int row, bool doubleClick = false);

  size_t remaining() const { return script_.size(); }
  int presents() const { return presents_; }
  const Screen &presented() const { return presented_; }

  void present(const Screen &screen) override;
  std::optional<InputEvent> nextEvent(int timeoutMs) override;
  bool monochrome() const override { return monochrome_; }
  void setMonochrome(bool on) { monochrome_ = on; }

private:
  std::deque<InputEvent> script_;
  Screen presented_;
  int presents_ = 0;
  bool monochrome_;
};

} // namespace cvfb::tui
