/*
 * Shows a scrolling list inside a form and answers the form's keys and clicks. Positions are kept
 * from 0, while the entry numbers callers see start at 1. Keys and clicks both move the highlight
 * through ListCursor, so it stays in view, and a move shows only at the next draw.
 */
#include "tui/list_field.h"

#include <algorithm>

namespace cvfb::tui {

namespace {

constexpr char kPointerBefore = 16;
constexpr char kPointerAfter = 17;

} // namespace

// Pointers need a width of at least 3, or rowText would have no column left for the name.
ListField::ListField(const Look &look, int col, int row, int width, int height,
                     std::vector<std::string> entries)
    : col_(col), row_(row), width_(std::max(width, 1)), height_(std::max(height, 1)),
      colours_(look.lists), pointers_(look.pointers && width_ > 2) {
  setEntries(std::move(entries));
}

void ListField::setEntries(std::vector<std::string> entries) {
  entries_ = std::move(entries);
  cursor_ = {};
}

// An empty list is left alone because std::clamp needs an upper bound no smaller than the lower
// one, here 1.
void ListField::setHighlighted(int number) {
  if (count() > 0)
    moveTo(std::clamp(number, 1, count()) - 1);
}

bool ListField::contains(int col, int row) const {
  return col >= col_ && col < col_ + width_ && row >= row_ && row < row_ + height_;
}

std::string ListField::rowText(int index) const {
  std::string text = index < count() ? entries_[static_cast<size_t>(index)] : std::string();
  if (!pointers_) {
    text.resize(static_cast<size_t>(width_), ' ');
    return text;
  }
  text.resize(static_cast<size_t>(width_ - 2), ' ');
  // An empty list still has current at 0, so the test against count() keeps its blank first row
  // from being marked.
  const bool marked = index == cursor_.current && index < count();
  return (marked ? kPointerBefore : ' ') + text + (marked ? kPointerAfter : ' ');
}

// The highlighted entry keeps its colour when the focus is elsewhere ([b]), so the choice stays
// visible while the operator is on a button.
void ListField::draw(Window &win, bool focused) const {
  for (int r = 0; r < height_; ++r) {
    const int index = cursor_.top + r;
    uint8_t attr = colours_.normal;
    if (index == cursor_.current && index < count())
      attr = focused ? colours_.focus : colours_.normalHot;
    win.writeAt(col_, row_ + r, attr, rowText(index));
  }
}

// Enter finishes the form even when the list is empty.
ItemReply ListField::key(Key k) {
  if (cursor_.moveByKey(k, count(), height_))
    return ItemReply::Handled();
  return k == kKeyEnter ? ItemReply::End(ResultAccepted) : ItemReply::Ignored();
}

// A click below the last entry only gives the list the focus.
ItemReply ListField::click(int, int row, bool doubleClick) {
  const int index = cursor_.top + row - row_;
  if (index >= count())
    return ItemReply::Handled();
  moveTo(index);
  return doubleClick ? ItemReply::End(ResultAccepted) : ItemReply::Handled();
}

} // namespace cvfb::tui
