// A single-line text entry of a form. It shows `width` columns of a text of up to `maxLength`
// characters, the empty part in the fill character. A text longer than the visible width
// scrolls sideways so that the edit position stays in view.
#pragma once

#include "tui/form.h"

#include <string>

namespace cvfb::tui {

class InputField : public FormItem {
public:
  // Colours, fill character and options come from the look; the setters below override them.
  InputField(const Look &look, int col, int row, int width, int maxLength, std::string text = {});

  void setColours(uint8_t normal, uint8_t edit) { normalAttr_ = normal, editAttr_ = edit; }
  void setFillChar(uint8_t ch) { fillChar_ = ch; }
  void setEraseOnFirstKey(bool on) { eraseOnFirstKey_ = on; }
  void setMoveOnWhenFull(bool on) { moveOnWhenFull_ = on; }
  void setInsertMode(bool on) { insert_ = on; }
  // Characters that may not be typed, on top of the control characters 0 to 31.
  void setExcluded(std::string chars) { excluded_ = std::move(chars); }
  void setText(std::string text);

  const std::string &text() const { return text_; }
  bool insertMode() const { return insert_; }
  int editPosition() const { return pos_; } // 0-based, 0 to the text length
  int maxLength() const { return maxLength_; }
  // Index of the first character in view.
  int firstVisible() const { return first_; }

  bool contains(int col, int row) const override;
  void draw(Window &win, bool focused) const override;
  void gainFocus() override;
  void loseFocus() override;
  ItemReply key(Key k) override;
  ItemReply click(int col, int row, bool doubleClick) override;
  std::optional<Cursor> cursor() const override;

private:
  bool typeable(Key k) const;
  ItemReply type(uint8_t ch);
  bool edit(Key k);
  bool scrolls() const { return maxLength_ > width_; }
  int length() const { return static_cast<int>(text_.size()); }
  void keepInView();

  int col_, row_, width_, maxLength_;
  std::string text_;
  uint8_t normalAttr_, editAttr_, fillChar_;
  bool eraseOnFirstKey_, moveOnWhenFull_;
  bool insert_ = true;
  std::string excluded_;
  int pos_ = 0;
  int first_ = 0;
  bool eraseArmed_ = false;
};

} // namespace cvfb::tui
