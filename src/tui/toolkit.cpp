/*
 * Draws text-mode windows, runs plain console output and reads the keyboard over one shared screen
 * buffer, which reaches the backend only through present(). A window snapshots the cells, cursor
 * and console state it is about to disturb, then paints itself and hands its interior to the
 * console; removal plays the snapshot back. Snapshots nest like a stack, so overlapping windows
 * have to be removed in the reverse order of drawing to restore the screen exactly. Input comes
 * from the backend through a queue of events that were read ahead while looking for keys.
 */
#include "tui/toolkit.h"

#include <algorithm>

namespace cvfb::tui {

namespace {

struct BorderChars {
  uint8_t topLeft, horizontal, topRight, vertical, bottomLeft, bottomRight;
};

// Code page 437 box-drawing characters, given in the member order of BorderChars; reordering the
// members would silently swap corners and lines.
constexpr BorderChars kSingle{218, 196, 191, 179, 192, 217};
constexpr BorderChars kDouble{201, 205, 187, 186, 200, 188};

constexpr uint8_t kCloseIconChar = 254;
constexpr uint8_t kShadowAttr = Attr(kLightGrey, kBlack);

} // namespace

// Starts from the colour defaults, so whatever is not set here, such as form keys, fill character
// and shadows, stays the same in both looks.
Look Look::MonochromeDefaults() {
  Look l;
  const uint8_t normal = Attr(kLightGrey, kBlack);
  const uint8_t bright = Attr(kWhite, kBlack);
  const uint8_t inverse = Attr(kBlack, kLightGrey);
  l.window = {normal, normal, bright, normal};
  l.menu = {normal, bright, normal, inverse, inverse, bright, normal, normal};
  l.buttons = {inverse, inverse, bright, bright};
  l.lists = {normal, inverse, inverse, bright};
  l.fieldNormal = inverse;
  l.fieldEdit = bright;
  l.pointers = true;
  return l;
}

// ---------------------------------------------------------------------------------------------
// Window

Window::Window(Toolkit &tk, Rect rect, BorderStyle border, WindowColours colours, std::string title)
    : tk_(tk), rect_(rect), border_(border), colours_(colours), title_(std::move(title)),
      shadow_(tk.look.shadows) {}

// The toolkit lists shown windows by raw pointer, so a window must leave that list before it dies,
// and the toolkit must outlive it.
Window::~Window() {
  if (shown_)
    remove();
}

Rect Window::interior() const {
  if (border_ == BorderStyle::None)
    return rect_;
  return Rect{rect_.x1 + 1, rect_.y1 + 1, rect_.x2 - 1, rect_.y2 - 1};
}

// The window plus its shadow, two columns to the right and one row down: columns 10 to 20, rows 5
// to 8 become columns 10 to 22, rows 5 to 9. draw() and remove() both walk this area, so it must
// be the same for both.
Rect Window::savedArea() const {
  Rect r = rect_;
  if (shadow_) {
    r.x2 += 2;
    r.y2 += 1;
  }
  return r;
}

void Window::draw() {
  if (shown_)
    return;
  // The snapshot has to come before the shadow and the fill, or it would record the window itself.
  Rect area = savedArea();
  saved_.clear();
  saved_.reserve(static_cast<size_t>(area.width() * area.height()));
  for (int row = area.y1; row <= area.y2; ++row)
    for (int col = area.x1; col <= area.x2; ++col)
      saved_.push_back(tk_.screen_.cell(col, row));
  savedCursor_ = tk_.screen_.cursor;
  Console &con = tk_.console_;
  // Taken before windowShown() below, which moves the console to this window's interior.
  savedConsole_ = {con.area_, con.col_, con.row_, con.attr_};

  if (shadow_) {
    // The shadow changes only the attribute, so the text beneath stays readable. This bottom strip
    // starts two columns in and also covers the lower right corner; the right strip below
    // therefore ends at the window's last row.
    for (int col = rect_.x1 + 2; col <= rect_.x2 + 2; ++col) {
      Cell c = tk_.screen_.cell(col, rect_.y2 + 1);
      tk_.screen_.setCell(col, rect_.y2 + 1, Cell{c.ch, kShadowAttr});
    }
    for (int row = rect_.y1 + 1; row <= rect_.y2; ++row)
      for (int col = rect_.x2 + 1; col <= rect_.x2 + 2; ++col) {
        Cell c = tk_.screen_.cell(col, row);
        tk_.screen_.setCell(col, row, Cell{c.ch, kShadowAttr});
      }
  }
  tk_.fill(rect_, ' ', colours_.body);
  drawFrame();
  shown_ = true;
  tk_.windowShown(this);
}

void Window::drawFrame() {
  if (border_ == BorderStyle::None)
    return;
  const BorderChars &b = border_ == BorderStyle::Single ? kSingle : kDouble;
  Screen &s = tk_.screen_;
  const uint8_t a = colours_.border;
  // The whole top line is redrawn before the title, so a shorter new title leaves nothing of the
  // old one behind.
  for (int col = rect_.x1 + 1; col < rect_.x2; ++col) {
    s.put(col, rect_.y1, b.horizontal, a);
    s.put(col, rect_.y2, b.horizontal, a);
  }
  for (int row = rect_.y1 + 1; row < rect_.y2; ++row) {
    s.put(rect_.x1, row, b.vertical, a);
    s.put(rect_.x2, row, b.vertical, a);
  }
  s.put(rect_.x1, rect_.y1, b.topLeft, a);
  s.put(rect_.x2, rect_.y1, b.topRight, a);
  s.put(rect_.x1, rect_.y2, b.bottomLeft, a);
  s.put(rect_.x2, rect_.y2, b.bottomRight, a);
  // The icon takes the third to fifth columns. At width 7 that leaves one column for the title
  // before the right corner.
  const bool icon = closeIcon_ && rect_.width() >= 7;
  if (!title_.empty()) {
    // The title is centred, but never over the close icon: in a narrow window it starts just
    // behind it, cut where the border ends.
    const int first = icon ? rect_.x1 + 5 : rect_.x1 + 1;
    int len = std::min<int>(static_cast<int>(title_.size()), rect_.x2 - first);
    // In columns 1 to 20 with the icon, a 12-character title would centre at column 5, is pushed
    // to 6 and ends at 17.
    int start = std::max(rect_.x1 + (rect_.width() - len) / 2, first);
    len = std::min(len, rect_.x2 - start);
    for (int i = 0; i < len; ++i)
      s.put(start + i, rect_.y1, static_cast<uint8_t>(title_[i]), colours_.title);
  }
  if (icon) {
    s.put(rect_.x1 + 2, rect_.y1, '[', a);
    s.put(rect_.x1 + 3, rect_.y1, kCloseIconChar, colours_.icon);
    s.put(rect_.x1 + 4, rect_.y1, ']', a);
  }
}

void Window::remove() {
  if (!shown_)
    return;
  Rect area = savedArea();
  size_t i = 0;
  // Reads the cells back in the row-by-row order in which draw() stored them.
  for (int row = area.y1; row <= area.y2; ++row)
    for (int col = area.x1; col <= area.x2; ++col)
      tk_.screen_.setCell(col, row, saved_[i++]);
  tk_.screen_.cursor = savedCursor_;
  shown_ = false;
  tk_.windowRemoved(this);
  Console &con = tk_.console_;
  con.area_ = savedConsole_.area;
  con.col_ = savedConsole_.col;
  con.row_ = savedConsole_.row;
  con.attr_ = savedConsole_.attr;
}

void Window::writeAt(int col, int row, uint8_t attr, std::string_view text) {
  Rect in = interior();
  int y = in.y1 + row - 1;
  if (y < in.y1 || y > in.y2)
    return;
  // Characters left of the interior are skipped one by one, so the rest keep their places. With
  // interior columns 11 to 19, "ABCDE" at column 8 starts at screen column 18 and shows only "AB".
  for (size_t i = 0; i < text.size(); ++i) {
    int x = in.x1 + col - 1 + static_cast<int>(i);
    if (x < in.x1)
      continue;
    if (x > in.x2)
      break;
    tk_.screen_.put(x, y, static_cast<uint8_t>(text[i]), attr);
  }
}

// Each '~' switches the colour and takes no column, so an unpaired one leaves the rest of the text
// in hotAttr.
void Window::writeHot(int col, int row, uint8_t attr, uint8_t hotAttr, std::string_view text) {
  bool hot = false;
  for (char ch : text) {
    if (ch == '~') {
      hot = !hot;
      continue;
    }
    writeAt(col++, row, hot ? hotAttr : attr, std::string_view(&ch, 1));
  }
}

bool Window::closeIconAt(int col, int row) const {
  return shown_ && closeIcon_ && border_ != BorderStyle::None && row == rect_.y1 &&
         col >= rect_.x1 + 2 && col <= rect_.x1 + 4;
}

// ---------------------------------------------------------------------------------------------
// Console

void Console::gotoXY(int col, int row) {
  // Needs an area of at least one cell, because std::clamp requires its lower bound not to exceed
  // the upper one.
  col_ = std::clamp(col, 1, area_.width());
  row_ = std::clamp(row, 1, area_.height());
  syncCursor();
}

void Console::syncCursor() {
  tk_.screen_.cursor.col = area_.x1 + col_ - 1;
  tk_.screen_.cursor.row = area_.y1 + row_ - 1;
}

// Copies from the top down, so each row is read before it is overwritten. The freed bottom row
// takes the current attribute; an area one row high is simply blanked.
void Console::scrollUp() {
  Screen &s = tk_.screen_;
  for (int row = area_.y1; row < area_.y2; ++row)
    for (int col = area_.x1; col <= area_.x2; ++col)
      s.setCell(col, row, s.cell(col, row + 1));
  for (int col = area_.x1; col <= area_.x2; ++col)
    s.put(col, area_.y2, ' ', attr_);
}

void Console::newLine() {
  col_ = 1;
  if (row_ < area_.height())
    ++row_;
  else
    scrollUp();
}

// Wraps as soon as the last column is filled, not at the next character, so filling the bottom row
// scrolls at once. The screen cursor is updated once, after the whole text.
void Console::write(std::string_view text) {
  for (char c : text) {
    const auto ch = static_cast<uint8_t>(c);
    switch (ch) {
    case 13:
      col_ = 1;
      break;
    case 10:
      // A line feed keeps the column; only character 13 returns to column 1.
      if (row_ < area_.height())
        ++row_;
      else
        scrollUp();
      break;
    case 8:
      if (col_ > 1)
        --col_;
      break;
    case 7:
      break;
    default:
      tk_.screen_.put(area_.x1 + col_ - 1, area_.y1 + row_ - 1, ch, attr_);
      if (col_ < area_.width())
        ++col_;
      else
        newLine();
    }
  }
  syncCursor();
}

// A text that exactly fills the line has already wrapped in write(), so the newLine() here leaves
// an empty line after it.
void Console::writeLine(std::string_view text) {
  write(text);
  newLine();
  syncCursor();
}

void Console::clearToEndOfLine() {
  for (int col = col_; col <= area_.width(); ++col)
    tk_.screen_.put(area_.x1 + col - 1, area_.y1 + row_ - 1, ' ', attr_);
}

// ---------------------------------------------------------------------------------------------
// Toolkit

Toolkit::Toolkit(Backend &backend) : backend_(backend), console_(*this) { console_.area_ = Rect{}; }

// The console attribute carries over into the new window; only area and position are reset.
void Toolkit::windowShown(Window *w) {
  windows_.push_back(w);
  console_.area_ = w->interior();
  console_.col_ = console_.row_ = 1;
  console_.syncCursor();
}

void Toolkit::windowRemoved(Window *w) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), w), windows_.end());
}

void Toolkit::writeAt(int col, int row, uint8_t attr, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    screen_.put(col + static_cast<int>(i), row, static_cast<uint8_t>(text[i]), attr);
}

void Toolkit::writeHot(int col, int row, uint8_t attr, uint8_t hotAttr, std::string_view text) {
  bool hot = false;
  for (char ch : text) {
    if (ch == '~') {
      hot = !hot;
      continue;
    }
    screen_.put(col++, row, static_cast<uint8_t>(ch), hot ? hotAttr : attr);
  }
}

void Toolkit::writeCentred(int row, uint8_t attr, std::string_view text) {
  // Counts every byte, '~' included. A text wider than the screen gives a negative start, which is
  // raised to column 1.
  int col = (kScreenCols - static_cast<int>(text.size())) / 2;
  writeAt(std::max(col, 1), row, attr, text);
}

void Toolkit::fill(Rect r, uint8_t ch, uint8_t attr) {
  for (int row = r.y1; row <= r.y2; ++row)
    for (int col = r.x1; col <= r.x2; ++col)
      screen_.put(col, row, ch, attr);
}

void Toolkit::recolour(Rect r, uint8_t attr) {
  for (int row = r.y1; row <= r.y2; ++row)
    for (int col = r.x1; col <= r.x2; ++col)
      screen_.setCell(col, row, Cell{screen_.cell(col, row).ch, attr});
}

void Toolkit::clearScreen(uint8_t attr) {
  screen_.clear(attr);
  console_.col_ = console_.row_ = 1;
  console_.syncCursor();
}

int Toolkit::HotLength(std::string_view text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return c != '~'; }));
}

void Toolkit::present() { backend_.present(screen_); }

InputEvent Toolkit::nextEvent() {
  // Events read ahead by keyPressed() or flushKeyboard() come first, in order of arrival, and are
  // returned without presenting the screen.
  if (!pending_.empty()) {
    InputEvent e = pending_.front();
    pending_.pop_front();
    return e;
  }
  present();
  for (;;) {
    if (auto e = backend_.nextEvent(-1))
      return *e;
  }
}

Key Toolkit::getKey() {
  for (;;) {
    InputEvent e = nextEvent();
    if (e.kind == InputEvent::Kind::Key)
      return e.key;
  }
}

// Splits an extended key over two calls: key 256 + 68 returns 0, then 68. The second half waits in
// pendingScan_, which getKey() and nextEvent() do not look at.
uint8_t Toolkit::readKey() {
  if (pendingScan_) {
    uint8_t scan = *pendingScan_;
    pendingScan_.reset();
    return scan;
  }
  Key k = getKey();
  if (IsExtended(k)) {
    pendingScan_ = static_cast<uint8_t>(ScanCode(k));
    return 0;
  }
  return static_cast<uint8_t>(k);
}

// Does not consume the key. Events met on the way are queued for nextEvent(), and the search stops
// at the first key. A scan code still owed by readKey() counts as a key too.
bool Toolkit::keyPressed() {
  if (pendingScan_)
    return true;
  for (const InputEvent &e : pending_)
    if (e.kind == InputEvent::Kind::Key)
      return true;
  present();
  while (auto e = backend_.nextEvent(0)) {
    pending_.push_back(*e);
    if (e->kind == InputEvent::Kind::Key)
      return true;
  }
  return false;
}

void Toolkit::flushKeyboard() {
  pendingScan_.reset();
  // Only keys are dropped; other events stay queued, and those fetched below are added behind
  // them, so their order is kept.
  std::erase_if(pending_, [](const InputEvent &e) { return e.kind == InputEvent::Kind::Key; });
  while (auto e = backend_.nextEvent(0)) {
    if (e->kind != InputEvent::Kind::Key)
      pending_.push_back(*e);
  }
}

} // namespace cvfb::tui
