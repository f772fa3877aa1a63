/*
 * Lays out, draws and runs a modal box of text lines with a row of buttons beneath them. The size
 * follows from the lines, the title and the buttons, and the position and button columns are
 * computed from that size on each call. The run loop hands the columns to the button row, opens a
 * window, then redraws and waits for one event at a time until a key or click yields a result.
 * Keys and clicks find their button through the same button row that draws it, which also holds
 * the focus.
 */
#include "tui/message_box.h"

#include "tui/results.h"

#include <algorithm>

namespace cvfb::tui {

namespace {

// Only 'a' to 'z' change; digits, accented letters and special keys come back as they are.
Key UpperLetter(Key k) { return k >= 'a' && k <= 'z' ? k - 'a' + 'A' : k; }

int BorderWidth(BorderStyle border) { return border == BorderStyle::None ? 0 : 1; }

} // namespace

// ---------------------------------------------------------------------------------------------
// ButtonRow

void ButtonRow::setButtons(std::vector<BoxButton> buttons) {
  buttons_ = std::move(buttons);
  // Every button gets a column at once, so drawing and hit tests can index columns_ safely; the
  // real positions come later through setColumns.
  columns_.assign(buttons_.size(), 1);
  focus_ = 0;
}

int ButtonRow::totalWidth() const {
  int total = 0;
  for (const BoxButton &b : buttons_)
    total += Width(b);
  return total;
}

void ButtonRow::setFocus(size_t index) {
  // An index past the end leaves the focus where it was.
  if (index < buttons_.size())
    focus_ = index;
}

void ButtonRow::focusNext() {
  if (!buttons_.empty())
    focus_ = (focus_ + 1) % buttons_.size();
}

void ButtonRow::focusPrevious() {
  // The size is added before 1 is taken off because size_t cannot go below zero: with 3 buttons,
  // focus 0 gives (0 + 3 - 1) % 3 = 2.
  if (!buttons_.empty())
    focus_ = (focus_ + buttons_.size() - 1) % buttons_.size();
}

void ButtonRow::draw(Window &win, int row, const GroupColours &colours) const {
  for (size_t i = 0; i < buttons_.size(); ++i) {
    const bool focused = i == focus_;
    win.writeHot(columns_[i], row, focused ? colours.focus : colours.normal,
                 focused ? colours.focusHot : colours.normalHot, buttons_[i].text);
  }
}

int ButtonRow::buttonAtColumn(int col) const {
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (col >= columns_[i] && col < columns_[i] + Width(buttons_[i]))
      return static_cast<int>(i);
  return -1;
}

int ButtonRow::buttonForKey(Key key) const {
  // Only character codes 1 to 255 can match, so a button whose key is 0 has no hot key.
  if (key <= 0 || key > 255)
    return -1;
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (UpperLetter(buttons_[i].key) == UpperLetter(key))
      return static_cast<int>(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// MessageBox

MessageBox::MessageBox(Toolkit &tk, BoxKind kind, std::string title, BorderStyle border,
                       WindowColours colours)
    : tk_(tk), kind_(kind), title_(std::move(title)), border_(border), colours_(colours) {
  if (kind == BoxKind::Message)
    buttons_.setButtons({{"  ~O~K  ", ResultAccepted, 'O'}});
  else
    buttons_.setButtons({{"  ~O~K  ", ResultAccepted, 'O'}, {" ~C~ancel ", ResultCancelled, 'C'}});
}

void MessageBox::addLine(std::string line) {
  // Further lines are dropped silently: 21 lines, the two extra interior rows and a border make
  // exactly 25 rows.
  if (static_cast<int>(lines_.size()) < kMaxLines)
    lines_.push_back(std::move(line));
}

// Needs at least one button, since front() on an empty list is undefined; both callers check for a
// count of 1 first.
int MessageBox::loneButtonLength() const {
  return static_cast<int>(buttons_.buttons().front().text.size());
}

int MessageBox::interiorWidth() const {
  int widest = 0;
  for (const std::string &line : lines_)
    widest = std::max(widest, static_cast<int>(line.size()));
  const int count = static_cast<int>(buttons_.count());
  // A lone button is measured by its text with the '~' marks and given two columns either side;
  // a row of several by what shows, with one column between each and at the ends.
  const int forButtons = count == 1  ? loneButtonLength() + 4
                         : count > 1 ? buttons_.totalWidth() + count + 1
                                     : 0;
  // Only a message box grows with its title; a prompt box starts from 10 whatever its title is.
  const int floor = kind_ == BoxKind::Message ? static_cast<int>(title_.size()) + 10 : 10;
  const int width = std::max({floor, forButtons, widest});
  return std::min(width, kMaxInterior);
}

Rect MessageBox::rect() const {
  const int width = interiorWidth() + 2 * BorderWidth(border_);
  const int height = static_cast<int>(lines_.size()) + 2 + 2 * BorderWidth(border_);
  Rect r;
  // Centring rounds down and is held at 1, the first screen position: a box 25 rows high gives (25
  // - 25) / 2 = 0, raised to 1.
  r.x1 = std::max(1, (kScreenCols - width) / 2);
  r.y1 = std::max(1, (kScreenRows - height) / 2);
  r.x2 = r.x1 + width - 1;
  r.y2 = r.y1 + height - 1;
  return r;
}

int MessageBox::buttonRow() const { return static_cast<int>(lines_.size()) + 1; }

// A single button stands in the middle (measured with its '~' marks, as for the box width);
// several are spread with equal gaps before, between and after them.
std::vector<int> MessageBox::buttonColumns() const {
  const int windowWidth = rect().width();
  std::vector<int> columns;
  const size_t count = buttons_.count();
  if (count == 1) {
    columns.push_back(std::max(1, (windowWidth - loneButtonLength()) / 2));
    return columns;
  }
  // The gap comes from the whole window width, border included, and is never below 1. Without
  // buttons the division is by 1 and the list stays empty.
  const int gap = std::max(1, (windowWidth - buttons_.totalWidth()) / static_cast<int>(count + 1));
  int before = 0;
  for (size_t i = 0; i < count; ++i) {
    // Each start is the gaps so far plus the visible widths of the buttons before it.
    columns.push_back(static_cast<int>(i + 1) * gap + before);
    before += ButtonRow::Width(buttons_.buttons()[i]);
  }
  return columns;
}

// Computed afresh, so it is right even before run() has set the row's columns; an index out of
// range throws std::out_of_range.
int MessageBox::buttonColumn(size_t index) const { return buttonColumns().at(index); }

void MessageBox::draw(Window &win) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    win.writeAt(1, static_cast<int>(i) + 1, colours_.body, lines_[i]);
  buttons_.draw(win, buttonRow(), tk_.look.buttons);
}

// The result the key ends the box with, or -1 to go on waiting.
int MessageBox::handleKey(Key key) {
  const FormKeys &keys = tk_.look.formKeys;
  // The cancelling keys are tested first, so they win over a hot key with the same code.
  if (key == keys.cancel || key == kKeyEsc || key == kKeyCloseIcon)
    return ResultCancelled;
  if (kind_ == BoxKind::Prompt && key == keys.finish)
    return ResultAccepted;
  if (key == keys.next) {
    buttons_.focusNext();
    return -1;
  }
  if (key == keys.previous) {
    buttons_.focusPrevious();
    return -1;
  }
  // Enter presses the focused button, whereas a hot key presses its own button wherever the focus
  // is.
  if (key == kKeyEnter && buttons_.count() > 0)
    return buttons_.buttons()[buttons_.focus()].result;
  if (const int b = buttons_.buttonForKey(key); b >= 0)
    return buttons_.buttons()[static_cast<size_t>(b)].result;
  return -1;
}

int MessageBox::run() {
  // Must come before the first draw, as setButtons leaves every button at column 1.
  buttons_.setColumns(buttonColumns());
  Window win(tk_, rect(), border_, colours_, title_);
  win.draw();
  tk_.setCursorShape(CursorShape::Hidden);
  for (;;) {
    // Drawn again before each wait, so that a focus move made by the last key shows.
    draw(win);
    const InputEvent e = tk_.nextEvent();
    if (e.kind == InputEvent::Kind::Mouse) {
      if (win.closeIconAt(e.col, e.row))
        return ResultCancelled;
      const Rect in = win.interior();
      // Screen positions are turned into 1-based interior ones, the form in which the button
      // columns are kept.
      if (e.row == in.y1 + buttonRow() - 1)
        if (const int b = buttons_.buttonAtColumn(e.col - in.x1 + 1); b >= 0)
          return buttons_.buttons()[static_cast<size_t>(b)].result;
      // A click that hits nothing is ignored, and a mouse event never reaches the key handling
      // below.
      continue;
    }
    // Zero and above ends the box, so a button with a negative result could not end it from the
    // keyboard.
    if (const int result = handleKey(e.key); result >= 0)
      return result;
  }
}

} // namespace cvfb::tui
