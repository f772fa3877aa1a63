// The 80 x 25 text screen as cells of a code page 437 character and a colour attribute. The
// cell buffer is the truth: widgets write here, a backend only presents it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace cvfb::tui {

inline constexpr int kScreenCols = 80;
inline constexpr int kScreenRows = 25;

// Colour attribute: background * 16 + foreground.
constexpr uint8_t Attr(int fg, int bg) { return static_cast<uint8_t>(bg * 16 + fg); }

enum Colour : int {
  kBlack = 0,
  kBlue,
  kGreen,
  kCyan,
  kRed,
  kMagenta,
  kBrown,
  kLightGrey,
  kDarkGrey,
  kLightBlue,
  kLightGreen,
  kLightCyan,
  kLightRed,
  kLightMagenta,
  kYellow,
  kWhite
};

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = Attr(kLightGrey, kBlack);
  bool operator==(const Cell &) const = default;
};

enum class CursorShape : uint8_t { Hidden, Underline, Block };

struct Cursor {
  int col = 1, row = 1; // 1-based screen position
  CursorShape shape = CursorShape::Underline;
  bool operator==(const Cursor &) const = default;
};

class Screen {
public:
  Screen() { clear(Attr(kLightGrey, kBlack)); }

  // 1-based column and row; positions off the screen read as a blank and ignore writes.
  Cell cell(int col, int row) const;
  void setCell(int col, int row, Cell c);
  void put(int col, int row, uint8_t ch, uint8_t attr) { setCell(col, row, Cell{ch, attr}); }

  void clear(uint8_t attr);

  // A row as UTF-8 text (each cell's character through the code page 437 table), for tests.
  std::string row(int row) const;
  // Part of a row, columns `from` to `to` inclusive, as UTF-8 text.
  std::string text(int row, int from, int to) const;
  uint8_t attr(int col, int row) const { return cell(col, row).attr; }

  Cursor cursor;

  bool operator==(const Screen &) const = default;

private:
  std::array<Cell, kScreenCols * kScreenRows> cells_{};
};

} // namespace cvfb::tui
