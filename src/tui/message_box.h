// Message and prompt boxes: a centred window of text lines above a row of buttons. A message box
// carries one button and waits for it; a prompt box offers a choice and also ends on the form's
// finish key.
#pragma once

#include "tui/toolkit.h"

#include <string>
#include <vector>

namespace cvfb::tui {

struct BoxButton {
  std::string text; // "~" pairs mark the coloured letters
  int result;       // what the box returns when the button is pressed
  Key key;          // the character that presses it (letters in either case)
};

// The buttons of a box on one interior row; one has the focus.
class ButtonRow {
public:
  void setButtons(std::vector<BoxButton> buttons);
  const std::vector<BoxButton> &buttons() const { return buttons_; }
  size_t count() const { return buttons_.size(); }

  // Interior columns where each button starts, set by the box that holds the row.
  void setColumns(std::vector<int> columns) { columns_ = std::move(columns); }
  int column(size_t index) const { return columns_.at(index); }
  static int Width(const BoxButton &b) { return Toolkit::HotLength(b.text); }
  int totalWidth() const;

  size_t focus() const { return focus_; }
  void setFocus(size_t index);
  void focusNext();
  void focusPrevious();

  void draw(Window &win, int row, const GroupColours &colours) const;
  // The button under an interior column, or -1.
  int buttonAtColumn(int col) const;
  // The button the key presses, or -1.
  int buttonForKey(Key key) const;

private:
  std::vector<BoxButton> buttons_;
  std::vector<int> columns_;
  size_t focus_ = 0;
};

enum class BoxKind { Message, Prompt };

class MessageBox {
public:
  // The widest interior a box may have, so that the window with its border and shadow fits.
  static constexpr int kMaxInterior = 76;

  // A message box starts with one button "  ~O~K  " (accepted, key O); a prompt box with
  // "  ~O~K  " and " ~C~ancel " (accepted, cancelled).
  MessageBox(Toolkit &tk, BoxKind kind, std::string title, BorderStyle border,
             WindowColours colours);

  void addLine(std::string line);
  void setButtons(std::vector<BoxButton> buttons) { buttons_.setButtons(std::move(buttons)); }
  const ButtonRow &buttons() const { return buttons_; }

  Rect rect() const;
  int interiorWidth() const;
  int buttonRow() const; // interior row of the buttons
  int buttonColumn(size_t index) const;

  // Shows the box and waits; the box is removed and the screen restored before it returns.
  // Returns the pressed button's result, ResultAccepted for the finish key of a prompt box, or
  // ResultCancelled for Esc or the close icon.
  int run();

private:
  static constexpr int kMaxLines = kScreenRows - 4;

  int loneButtonLength() const;
  std::vector<int> buttonColumns() const;
  int handleKey(Key key);
  void draw(Window &win) const;

  Toolkit &tk_;
  BoxKind kind_;
  std::string title_;
  BorderStyle border_;
  WindowColours colours_;
  std::vector<std::string> lines_;
  ButtonRow buttons_;
};

} // namespace cvfb::tui
