// The pop-up menu: a window of items, one highlighted, chosen with the arrows and Enter or the
// mouse. Marked letters ("~" pairs) are only coloured; typing a letter chooses nothing.
#pragma once

#include "tui/toolkit.h"

#include <optional>
#include <string>
#include <vector>

namespace cvfb::tui {

struct MenuItem {
  std::string text; // "~" pairs mark the hot letters; "-" is a separator line
  bool selectable = true;

  bool separator() const { return text == "-"; }
};

class Menu {
public:
  // Each item stands between two blank columns on either side.
  static constexpr int kMargin = 2;

  explicit Menu(Toolkit &tk) : tk_(tk) {}

  // Items are numbered from 1 in the order they are added.
  void addItem(std::string text, bool selectable = true);
  void setTitle(std::string title) { title_ = std::move(title); }
  void setBorder(BorderStyle border) { border_ = border; }
  void setHighlighted(int item) { initial_ = item; }
  // Top-left corner of the window; without one the menu is centred on the screen.
  void setPosition(int col, int row) { position_ = Cursor{col, row}; }

  // The window's rectangle as it will be drawn.
  Rect rect() const;
  // Screen columns of an item's text field, the part the highlight bar covers.
  int textColumn() const;
  int textWidth() const;

  // Shows the menu and waits. Returns the chosen item number, or 0 when the menu is left with
  // Esc or the close icon. The screen beneath is restored before it returns.
  int run();

private:
  bool selectable(int item) const;
  int firstSelectable() const;
  int lastSelectable() const;
  int step(int from, int direction) const;
  int itemAtRow(int row) const;
  int pointerWidth() const;
  int borderWidth() const;
  void draw(Window &win, int highlighted) const;
  void drawItem(Window &win, int item, bool highlighted) const;
  void drawSeparator(int row) const;

  Toolkit &tk_;
  std::vector<MenuItem> items_;
  std::string title_;
  BorderStyle border_ = BorderStyle::Single;
  int initial_ = 1;
  std::optional<Cursor> position_;
};

} // namespace cvfb::tui
