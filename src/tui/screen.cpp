/*
 * Reads and writes screen cells by 1-based position, with one shared bounds check, and turns
 * stretches of a row into UTF-8 text.
 */
#include "tui/screen.h"

#include "text/cp437.h"

namespace cvfb::tui {

namespace {
bool OnScreen(int col, int row) {
  return col >= 1 && col <= kScreenCols && row >= 1 && row <= kScreenRows;
}
} // namespace

Cell Screen::cell(int col, int row) const {
  if (!OnScreen(col, row))
    return Cell{};
  // Cells are stored row by row: column 3 of row 2 is index 80 + 2 = 82.
  return cells_[(row - 1) * kScreenCols + (col - 1)];
}

void Screen::setCell(int col, int row, Cell c) {
  if (OnScreen(col, row))
    cells_[(row - 1) * kScreenCols + (col - 1)] = c;
}

void Screen::clear(uint8_t attr) { cells_.fill(Cell{' ', attr}); }

std::string Screen::row(int r) const { return text(r, 1, kScreenCols); }

std::string Screen::text(int r, int from, int to) const {
  std::string out;
  for (int c = from; c <= to; ++c)
    out += text::Cp437ToUtf8(cell(c, r).ch);
  return out;
}

} // namespace cvfb::tui
