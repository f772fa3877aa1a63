#include "tui/list_field.h"

#include <algorithm>

namespace cvfb::tui {

ListField::ListField(const Look &look, int col, int row, int width, int height,
                     std::vector<std::string> entries)
    : col_(col), row_(row), width_(std::max(width, 1)), height_(std::max(height, 1)),
      colours_(look.lists) {
  setEntries(std::move(entries));
}

void ListField::setEntries(std::vector<std::string> entries) {
  entries_ = std::move(entries);
  top_ = current_ = 0;
}

void ListField::setHighlighted(int number) {
  if (count() > 0)
    moveTo(std::clamp(number, 1, count()) - 1);
}

bool ListField::contains(int col, int row) const {
  return col >= col_ && col < col_ + width_ && row >= row_ && row < row_ + height_;
}

std::string ListField::rowText(int index) const {
  std::string text = index < count() ? entries_[static_cast<size_t>(index)] : std::string();
  text.resize(static_cast<size_t>(width_), ' ');
  return text;
}

// The highlighted entry keeps its colour when the focus is elsewhere ([b]), so the choice stays
// visible while the operator is on a button.
void ListField::draw(Window &win, bool focused) const {
  for (int r = 0; r < height_; ++r) {
    const int index = top_ + r;
    uint8_t attr = colours_.normal;
    if (index == current_ && index < count())
      attr = focused ? colours_.focus : colours_.normalHot;
    win.writeAt(col_, row_ + r, attr, rowText(index));
  }
}

void ListField::moveTo(int index) {
  current_ = std::clamp(index, 0, std::max(count() - 1, 0));
  if (current_ < top_)
    top_ = current_;
  else if (current_ >= top_ + height_)
    top_ = current_ - height_ + 1;
}

// A page key moves the view and the highlight together, so the highlight keeps its row unless
// an end of the list stops the view.
void ListField::scrollBy(int rows) {
  const int lastTop = std::max(count() - height_, 0);
  top_ = std::clamp(top_ + rows, 0, lastTop);
  moveTo(current_ + rows);
}

ItemReply ListField::key(Key k) {
  switch (k) {
  case kKeyUp:
    moveTo(current_ - 1);
    break;
  case kKeyDown:
    moveTo(current_ + 1);
    break;
  case kKeyPgUp:
    scrollBy(-height_);
    break;
  case kKeyPgDn:
    scrollBy(height_);
    break;
  case kKeyHome:
    moveTo(0);
    break;
  case kKeyEnd:
    moveTo(count() - 1);
    break;
  case kKeyEnter:
    return ItemReply::End(ResultAccepted);
  default:
    return ItemReply::Ignored();
  }
  return ItemReply::Handled();
}

// A click below the last entry only gives the list the focus.
ItemReply ListField::click(int, int row, bool doubleClick) {
  const int index = top_ + row - row_;
  if (index >= count())
    return ItemReply::Handled();
  moveTo(index);
  return doubleClick ? ItemReply::End(ResultAccepted) : ItemReply::Handled();
}

} // namespace cvfb::tui
