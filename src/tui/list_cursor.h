// The highlight and the view of a scrolling list, shared by the lists that move a bar over more
// entries than they have rows. The highlighted entry is always on one of the shown rows.
#pragma once

#include "tui/keys.h"

#include <cstdint>

namespace cvfb::tui {

struct ListCursor {
  int32_t top = 0;     // index of the entry on the first row
  int32_t current = 0; // index of the highlighted entry; 0 in an empty list

  void moveTo(int32_t index, int32_t count, int32_t rows);
  // A page step moves the view and the highlight together, so the highlight keeps its row
  // unless an end of the list stops the view.
  void page(int32_t step, int32_t count, int32_t rows);
  // Up, Down, PgUp, PgDn, Home and End; false, with nothing moved, for any other key.
  bool moveByKey(Key k, int32_t count, int32_t rows);
};

} // namespace cvfb::tui
