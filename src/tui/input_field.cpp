#include "tui/input_field.h"

#include <algorithm>

namespace cvfb::tui {

InputField::InputField(const Look &look, int col, int row, int width, int maxLength,
                       std::string text)
    : col_(col), row_(row), width_(std::max(width, 1)), maxLength_(std::max(maxLength, 1)),
      normalAttr_(look.fieldNormal), editAttr_(look.fieldEdit), fillChar_(look.fillChar),
      eraseOnFirstKey_(look.eraseOnFirstKey), moveOnWhenFull_(look.moveOnWhenFull) {
  setText(std::move(text));
}

void InputField::setText(std::string text) {
  text_ = std::move(text);
  if (length() > maxLength_)
    text_.resize(static_cast<size_t>(maxLength_));
  pos_ = 0;
  first_ = 0;
}

bool InputField::contains(int col, int row) const {
  return row == row_ && col >= col_ && col < col_ + width_;
}

// Without the focus the field shows the start of its text.
void InputField::draw(Window &win, bool focused) const {
  const int first = focused ? first_ : 0;
  const uint8_t attr = focused ? editAttr_ : normalAttr_;
  std::string shown = text_.substr(static_cast<size_t>(std::min(first, length())));
  shown.resize(static_cast<size_t>(width_), static_cast<char>(fillChar_));
  win.writeAt(col_, row_, attr, shown);
}

// The text a field holds when it gets the focus is the one the first typed key erases.
void InputField::gainFocus() {
  pos_ = 0;
  first_ = 0;
  eraseArmed_ = eraseOnFirstKey_ && !text_.empty();
}

void InputField::loseFocus() { eraseArmed_ = false; }

bool InputField::typeable(Key k) const {
  if (k < 32 || k > 255)
    return false;
  return excluded_.find(static_cast<char>(k)) == std::string::npos;
}

ItemReply InputField::key(Key k) {
  if (typeable(k))
    return type(static_cast<uint8_t>(k));
  if (!edit(k))
    return ItemReply::Ignored();
  keepInView();
  return ItemReply::Handled();
}

// In overtype mode a character at the end of the text is appended. A character that lands in
// the last place the field holds passes the focus on when the field moves on when full.
ItemReply InputField::type(uint8_t ch) {
  if (eraseArmed_) {
    text_.clear();
    pos_ = first_ = 0;
    eraseArmed_ = false;
  }
  const auto at = static_cast<size_t>(pos_);
  if (!insert_ && pos_ < length())
    text_[at] = static_cast<char>(ch);
  else if (length() < maxLength_)
    text_.insert(at, 1, static_cast<char>(ch));
  else
    return ItemReply::Handled();
  ++pos_;
  keepInView();
  if (moveOnWhenFull_ && pos_ == maxLength_)
    return ItemReply::Next();
  return ItemReply::Handled();
}

bool InputField::edit(Key k) {
  switch (k) {
  case kKeyLeft:
    pos_ = std::max(pos_ - 1, 0);
    break;
  case kKeyRight:
    pos_ = std::min(pos_ + 1, length());
    break;
  case kKeyHome:
    pos_ = 0;
    break;
  case kKeyEnd:
    pos_ = length();
    break;
  case kKeyBackspace:
    if (pos_ > 0)
      text_.erase(static_cast<size_t>(--pos_), 1);
    break;
  case kKeyDel:
    if (pos_ < length())
      text_.erase(static_cast<size_t>(pos_), 1);
    break;
  case kKeyIns:
    insert_ = !insert_;
    return true; // toggling the mode leaves the opening text to be erased
  default:
    return false;
  }
  eraseArmed_ = false;
  return true;
}

// A field that does not scroll shows its whole capacity; its cursor stays on the last column
// when the text fills it.
void InputField::keepInView() {
  if (!scrolls()) {
    first_ = 0;
    return;
  }
  if (pos_ < first_)
    first_ = pos_;
  else if (pos_ - first_ >= width_)
    first_ = pos_ - width_ + 1;
}

ItemReply InputField::click(int col, int, bool) {
  pos_ = std::min(first_ + col - col_, length());
  eraseArmed_ = false;
  keepInView();
  return ItemReply::Handled();
}

// Overtype shows the block cursor, insert the underline.
std::optional<Cursor> InputField::cursor() const {
  const int offset = std::min(pos_ - first_, width_ - 1);
  return Cursor{col_ + offset, row_, insert_ ? CursorShape::Underline : CursorShape::Block};
}

} // namespace cvfb::tui
