/*
 * Appends scripted input to a queue that nextEvent() empties from the front, and keeps a copy of
 * the latest presented screen.
 */
#include "tui/headless_backend.h"

namespace cvfb::tui {

HeadlessBackend &HeadlessBackend::key(Key k) {
  script_.push_back(InputEvent::KeyPress(k));
  return *this;
}

HeadlessBackend &HeadlessBackend::keys(std::initializer_list<Key> ks) {
  for (Key k : ks)
    key(k);
  return *this;
}

// The cast keeps bytes from 0x80 up as keys 128 to 255 where char is signed.
HeadlessBackend &HeadlessBackend::text(std::string_view chars) {
  for (char c : chars)
    key(static_cast<uint8_t>(c));
  return *this;
}

HeadlessBackend &HeadlessBackend::click(int col, int row, bool doubleClick) {
  script_.push_back(InputEvent::Click(col, row, doubleClick));
  return *this;
}

void HeadlessBackend::present(const Screen &screen) {
  presented_ = screen;
  ++presents_;
}

// A negative timeout means waiting without limit; with any other, an empty script returns none at
// once.
std::optional<InputEvent> HeadlessBackend::nextEvent(int timeoutMs) {
  if (script_.empty()) {
    if (timeoutMs < 0)
      throw ScriptExhausted();
    return std::nullopt;
  }
  InputEvent e = script_.front();
  script_.pop_front();
  return e;
}

} // namespace cvfb::tui
