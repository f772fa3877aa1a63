// A button of a form: a text with "~" pairs marking its coloured letters. Pressing it (Enter
// while it has the focus, a click, or its hot key from anywhere in the form) ends the form with
// the button's result: ResultAccepted finishes the form, ResultCancelled cancels it, any other
// code is handed back as it is.
#pragma once

#include "tui/form.h"

#include <string>

namespace cvfb::tui {

class Button : public FormItem {
public:
  Button(const Look &look, std::string text, int col, int row, int result, Key hotKey = kKeyNone);

  void setColours(GroupColours colours) { colours_ = colours; }
  const std::string &text() const { return text_; }
  int result() const { return result_; }
  int width() const { return Toolkit::HotLength(text_); }

  bool contains(int col, int row) const override;
  void draw(Window &win, bool focused) const override;
  ItemReply key(Key k) override;
  ItemReply formKey(Key k) override;
  ItemReply click(int col, int row, bool doubleClick) override;

private:
  bool isHotKey(Key k) const;

  std::string text_;
  int col_, row_;
  int result_;
  Key hotKey_;
  GroupColours colours_;
};

} // namespace cvfb::tui
