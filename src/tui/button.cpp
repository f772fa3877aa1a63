/*
 * Draws a form's button and turns keys and clicks into replies, either ending the form with the
 * button's result or ignoring the input. Enter arrives through key, the hot key through formKey.
 */
#include "tui/button.h"

namespace cvfb::tui {

namespace {

Key UpperLetter(Key k) { return k >= 'a' && k <= 'z' ? k - 'a' + 'A' : k; }

} // namespace

Button::Button(const Look &look, std::string text, int col, int row, int result, Key hotKey)
    : text_(std::move(text)), col_(col), row_(row), result_(result), hotKey_(hotKey),
      colours_(look.buttons) {}

bool Button::contains(int col, int row) const {
  return row == row_ && col >= col_ && col < col_ + width();
}

void Button::draw(Window &win, bool focused) const {
  if (focused)
    win.writeHot(col_, row_, colours_.focus, colours_.focusHot, text_);
  else
    win.writeHot(col_, row_, colours_.normal, colours_.normalHot, text_);
}

ItemReply Button::key(Key k) {
  return k == kKeyEnter ? ItemReply::End(result_) : ItemReply::Ignored();
}

// Letters press the button in either case.
bool Button::isHotKey(Key k) const {
  // Without the first test a button that has no hot key would answer to kKeyNone.
  return hotKey_ != kKeyNone && UpperLetter(k) == UpperLetter(hotKey_);
}

ItemReply Button::formKey(Key k) {
  return isHotKey(k) ? ItemReply::End(result_) : ItemReply::Ignored();
}

// The position is not looked at; contains does the hit test.
ItemReply Button::click(int, int, bool) { return ItemReply::End(result_); }

} // namespace cvfb::tui
