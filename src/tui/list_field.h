// A list of texts inside a form, one entry per row, scrolling through lists longer than its
// height, with one highlighted entry. Enter or a double click on an entry finishes the form.
//
// Entries are shown as they are, left-aligned and padded or cut to the width: a '~' in an entry
// is an ordinary character, since entries are often names taken from data files. In colour the
// highlight is told by colour alone and the full width is left to the names. In the monochrome
// look the form's colours may all show as reverse video, so there the first and the last column
// of each row are kept for the pointer characters that frame the highlighted entry.
#pragma once

#include "tui/form.h"
#include "tui/list_cursor.h"

#include <string>
#include <vector>

namespace cvfb::tui {

class ListField : public FormItem {
public:
  ListField(const Look &look, int col, int row, int width, int height,
            std::vector<std::string> entries = {});

  void setColours(GroupColours colours) { colours_ = colours; }
  void setEntries(std::vector<std::string> entries); // the highlight goes to the first

  int count() const { return static_cast<int>(entries_.size()); }
  // Number (from 1) of the highlighted entry; 0 for an empty list.
  int highlighted() const { return count() == 0 ? 0 : cursor_.current + 1; }
  void setHighlighted(int number);
  int firstShown() const { return cursor_.top + 1; } // number of the entry on the top row

  bool contains(int col, int row) const override;
  void draw(Window &win, bool focused) const override;
  ItemReply key(Key k) override;
  ItemReply click(int col, int row, bool doubleClick) override;

private:
  void moveTo(int index) { cursor_.moveTo(index, count(), height_); }
  std::string rowText(int index) const;

  int col_, row_, width_, height_;
  std::vector<std::string> entries_;
  GroupColours colours_;
  bool pointers_;
  ListCursor cursor_;
};

} // namespace cvfb::tui
