/*
 * Draws a pop-up menu and runs it until an item is chosen or the menu is left. run opens a window
 * on rect, settles the first highlight, then loops: redraw the items, wait for one event, move the
 * highlight or return. Item number 0 means no item, and selectable accepts any number, so results
 * can be passed to it unchecked. Sizes are worked out afresh from the items and the look at each
 * call, so window and rows agree only while neither changes.
 */
#include "tui/menu.h"

#include <algorithm>

namespace cvfb::tui {

namespace {

constexpr uint8_t kPointerBefore = 16;
constexpr uint8_t kPointerAfter = 17;
constexpr uint8_t kLine = 196;

struct SeparatorEnds {
  uint8_t left, right;
};

// The end pieces join the separator to the menu's sides, so a double border has its own pair.
// Without a border drawSeparator leaves them out.
SeparatorEnds SeparatorEndsFor(BorderStyle border) {
  if (border == BorderStyle::Double)
    return {199, 182};
  return {195, 180};
}

} // namespace

// A separator loses the flag whatever the caller passed, since keys and clicks look at the flag
// alone. An empty text is not a separator.
void Menu::addItem(std::string text, bool selectable) {
  MenuItem item{std::move(text), selectable};
  if (item.separator())
    item.selectable = false;
  items_.push_back(std::move(item));
}

int Menu::pointerWidth() const { return tk_.look.pointers ? 1 : 0; }

int Menu::borderWidth() const { return border_ == BorderStyle::None ? 0 : 1; }

int Menu::textWidth() const {
  int widest = 0;
  for (const MenuItem &item : items_)
    if (!item.separator())
      widest = std::max(widest, Toolkit::HotLength(item.text));
  return widest;
}

// A widest item of 32 columns in a border gives 32 + 4 + 2 = 38, so x1 is (80 - 38) / 2 = 21 on an
// 80-column screen. The limit of 1 applies to a centred menu that is too large; a given position
// is used as it stands.
Rect Menu::rect() const {
  const int width = textWidth() + 2 * kMargin + 2 * pointerWidth() + 2 * borderWidth();
  const int height = static_cast<int>(items_.size()) + 2 * borderWidth();
  Rect r;
  if (position_) {
    r.x1 = position_->col;
    r.y1 = position_->row;
  } else {
    r.x1 = std::max(1, (kScreenCols - width) / 2);
    r.y1 = std::max(1, (kScreenRows - height) / 2);
  }
  r.x2 = r.x1 + width - 1;
  r.y2 = r.y1 + height - 1;
  return r;
}

int Menu::textColumn() const { return rect().x1 + borderWidth() + kMargin + pointerWidth(); }

bool Menu::selectable(int item) const {
  return item >= 1 && item <= static_cast<int>(items_.size()) && items_[item - 1].selectable;
}

int Menu::firstSelectable() const {
  for (int i = 1; i <= static_cast<int>(items_.size()); ++i)
    if (selectable(i))
      return i;
  return 0;
}

int Menu::lastSelectable() const {
  for (int i = static_cast<int>(items_.size()); i >= 1; --i)
    if (selectable(i))
      return i;
  return 0;
}

// The next selectable item in the direction, wrapping round; `from` when there is no other.
int Menu::step(int from, int direction) const {
  const int count = static_cast<int>(items_.size());
  int item = from;
  // As many tries as items lead back round to the start. With 7 items where 1 and 6 can't be
  // chosen, a step down from 7 wraps to 1 and stops at 2.
  for (int tries = 0; tries < count; ++tries) {
    item += direction;
    if (item < 1)
      item = count;
    if (item > count)
      item = 1;
    if (selectable(item))
      return item;
  }
  return from;
}

int Menu::itemAtRow(int row) const {
  const int item = row - rect().y1 - borderWidth() + 1;
  return item >= 1 && item <= static_cast<int>(items_.size()) ? item : 0;
}

// Takes a screen row and writes to the screen itself, because the line also covers the border
// columns, outside the window's interior.
void Menu::drawSeparator(int row) const {
  const Rect r = rect();
  const uint8_t attr = tk_.look.menu.border;
  const SeparatorEnds ends = SeparatorEndsFor(border_);
  Screen &s = tk_.screen();
  for (int col = r.x1; col <= r.x2; ++col)
    s.put(col, row, kLine, attr);
  if (border_ != BorderStyle::None) {
    s.put(r.x1, row, ends.left, attr);
    s.put(r.x2, row, ends.right, attr);
  }
}

// A row is: margin, pointer column (monochrome only), the text field padded to the widest
// item, pointer column, margin. Margins and pointers keep the menu body colour; the text field
// carries the item's own colour, so the highlight bar is as wide as the widest item.
void Menu::drawItem(Window &win, int item, bool highlighted) const {
  const MenuItem &it = items_[item - 1];
  const MenuColours &c = tk_.look.menu;
  const int row = item;
  if (it.separator()) {
    drawSeparator(win.interior().y1 + row - 1);
    return;
  }
  uint8_t text = c.textNormal;
  uint8_t hot = c.hotNormal;
  if (!it.selectable) {
    text = hot = c.inactive;
  } else if (highlighted) {
    text = c.textHighlight;
    hot = c.hotHighlight;
  }
  // The order matters: the blank row in the body colour, then the text field in the item's colour,
  // then the text, each covering part of the one before.
  win.writeAt(1, row, c.textNormal, std::string(static_cast<size_t>(win.interior().width()), ' '));
  const int textCol = kMargin + pointerWidth() + 1;
  win.writeAt(textCol, row, text, std::string(static_cast<size_t>(textWidth()), ' '));
  win.writeHot(textCol, row, text, hot, it.text);
  if (tk_.look.pointers && highlighted) {
    win.writeAt(textCol - 1, row, c.textNormal, std::string(1, static_cast<char>(kPointerBefore)));
    win.writeAt(textCol + textWidth(), row, c.textNormal,
                std::string(1, static_cast<char>(kPointerAfter)));
  }
}

void Menu::draw(Window &win, int highlighted) const {
  for (int i = 1; i <= static_cast<int>(items_.size()); ++i)
    drawItem(win, i, i == highlighted);
}

int Menu::run() {
  const MenuColours &c = tk_.look.menu;
  Window win(tk_, rect(), border_, WindowColours{c.border, c.textNormal, c.title, c.icon}, title_);
  win.draw();
  tk_.setCursorShape(CursorShape::Hidden);

  // step returns its starting number when nothing can be chosen; the second test turns that into
  // 0, with which nothing is highlighted and Enter and the arrows do nothing.
  int current = selectable(initial_) ? initial_ : step(initial_, +1);
  if (!selectable(current))
    current = 0;
  for (;;) {
    draw(win, current);
    const InputEvent e = tk_.nextEvent();
    if (e.kind == InputEvent::Kind::Mouse) {
      if (win.closeIconAt(e.col, e.row))
        return 0;
      // A click chooses at once, without moving the highlight. itemAtRow looks only at the row, so
      // the interior test is needed to rule out clicks beside the menu.
      if (win.interior().contains(e.col, e.row) && selectable(itemAtRow(e.row)))
        return itemAtRow(e.row);
      continue;
    }
    switch (e.key) {
    case kKeyEsc:
    case kKeyCloseIcon:
      return 0;
    case kKeyEnter:
      if (current != 0)
        return current;
      break;
    case kKeyUp:
      current = current ? step(current, -1) : 0;
      break;
    case kKeyDown:
      current = current ? step(current, +1) : 0;
      break;
    case kKeyHome:
      current = firstSelectable();
      break;
    case kKeyEnd:
      current = lastSelectable();
      break;
    default:
      break;
    }
  }
}

} // namespace cvfb::tui
