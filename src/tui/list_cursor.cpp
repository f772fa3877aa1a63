/*
 * Turns movement keys into clamped moves of a list's highlight; single steps and pages both end in
 * moveTo, which scrolls just enough to show the new entry.
 */
#include "tui/list_cursor.h"

#include <algorithm>

namespace cvfb::tui {

void ListCursor::moveTo(int32_t index, int32_t count, int32_t rows) {
  current = std::clamp(index, 0, std::max(count - 1, 0));
  if (current < top)
    top = current;
  else if (current >= top + rows)
    top = current - rows + 1;
}

// The view moves first: with 25 entries in 10 rows, PgDn from index 1 gives top 10 and current 11,
// whereas moveTo alone would give top 2.
void ListCursor::page(int32_t step, int32_t count, int32_t rows) {
  const int32_t lastTop = std::max(count - rows, 0);
  top = std::clamp(top + step, 0, lastTop);
  moveTo(current + step, count, rows);
}

bool ListCursor::moveByKey(Key k, int32_t count, int32_t rows) {
  switch (k) {
  case kKeyUp:
    moveTo(current - 1, count, rows);
    return true;
  case kKeyDown:
    moveTo(current + 1, count, rows);
    return true;
  case kKeyPgUp:
    page(-rows, count, rows);
    return true;
  case kKeyPgDn:
    page(rows, count, rows);
    return true;
  case kKeyHome:
    moveTo(0, count, rows);
    return true;
  case kKeyEnd:
    moveTo(count - 1, count, rows);
    return true;
  default:
    return false;
  }
}

} // namespace cvfb::tui
