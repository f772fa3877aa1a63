// The program's text-mode toolkit: the screen writer, windows that save and restore what lies
// beneath them, the plain console output confined to the top window's interior, the keyboard,
// and the shared look and form settings every widget takes its colours from.
//
// Texts are code page 437 byte strings throughout. Coordinates are 1-based (column, row).
#pragma once

#include "tui/backend.h"
#include "tui/keys.h"
#include "tui/screen.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::tui {

struct Rect {
  int x1 = 1, y1 = 1, x2 = kScreenCols, y2 = kScreenRows;
  int width() const { return x2 - x1 + 1; }
  int height() const { return y2 - y1 + 1; }
  bool contains(int col, int row) const { return col >= x1 && col <= x2 && row >= y1 && row <= y2; }
  bool operator==(const Rect &) const = default;
};

enum class BorderStyle { None, Single, Double };

struct WindowColours {
  uint8_t border, body, title, icon;
};

// The eight menu and list colours, in the order the colour scheme sets them.
struct MenuColours {
  uint8_t border;        // menu border and separator lines
  uint8_t title;         // menu title
  uint8_t icon;          // menu close icon
  uint8_t hotHighlight;  // hot-key letter of the highlighted item
  uint8_t textHighlight; // highlighted item; highlight bar of scrolling lists
  uint8_t hotNormal;     // hot-key letter of the other items
  uint8_t textNormal;    // other items, menu body, ordinary list entries and list window body
  uint8_t inactive;      // unselectable items other than separators; alternate list entries
};

// Four colours of a form item group: [a] normal text without the focus, [b] its hot keys,
// [c] text of the item with the focus, [d] its hot keys.
struct GroupColours {
  uint8_t normal, normalHot, focus, focusHot;
};

struct FormKeys {
  Key finish = kKeyF10;
  Key next = kKeyTab;
  Key previous = kKeyShiftTab;
  Key cancel = kKeyEsc;
};

// The shared look and form settings. Widgets created without colours of their own take these.
struct Look {
  WindowColours window{Attr(kWhite, kBlack), Attr(kWhite, kBlack), Attr(kWhite, kBlack),
                       Attr(kWhite, kBlack)};
  MenuColours menu{Attr(kLightRed, kBlack), Attr(kWhite, kBlack),     Attr(kWhite, kBlack),
                   Attr(kRed, kLightGrey),  Attr(kBlack, kLightGrey), Attr(kWhite, kBlack),
                   Attr(kWhite, kBlack),    Attr(kDarkGrey, kBlack)};
  GroupColours buttons{Attr(kBlack, kCyan), Attr(kBlack, kCyan), Attr(kWhite, kBlue),
                       Attr(kWhite, kBlue)};
  GroupColours lists{Attr(kBlack, kLightGrey), Attr(kWhite, kBlue), Attr(kWhite, kBlue),
                     Attr(kDarkGrey, kBlack)};
  uint8_t fieldNormal = Attr(kBlack, kLightGrey); // input field without the focus
  uint8_t fieldEdit = Attr(kBlue, kLightGrey);    // input field being edited
  uint8_t fillChar = ' ';                         // empty part of an input field
  bool eraseOnFirstKey = false;                   // first printable key erases the opening text
  bool moveOnWhenFull = false;                    // a full field passes the focus on
  FormKeys formKeys;

  // Monochrome look: the highlighted menu item or list entry is framed by the pointer
  // characters 16 and 17 and the others by blanks, which makes menus two columns wider.
  bool pointers = false;
  uint8_t tagMark = 251; // tagged entries of a scrolling list
  bool shadows = true;   // windows cast a shadow

  static Look ColourDefaults() { return Look{}; }
  static Look MonochromeDefaults();
};

class Toolkit;

// A window: rectangle, border, four colours, title, the close icon "[■]" at the left of the top
// border and a shadow. Drawing it saves every cell it and its shadow cover, the cursor and the
// console state; removing it puts them back, so the screen is exactly as before.
class Window {
public:
  Window(Toolkit &tk, Rect rect, BorderStyle border, WindowColours colours, std::string title = {});
  Window(const Window &) = delete;
  Window &operator=(const Window &) = delete;
  ~Window(); // a window still shown is removed

  void draw();
  void remove();
  bool shown() const { return shown_; }

  Rect rect() const { return rect_; }
  Rect interior() const;
  const WindowColours &colours() const { return colours_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  void setShadow(bool on) { shadow_ = on; }
  void setCloseIcon(bool on) { closeIcon_ = on; }

  // Writes within the interior, 1-based relative to it; text beyond the interior is cut.
  void writeAt(int col, int row, uint8_t attr, std::string_view text);
  // A text with "~" pairs: the marked characters in hotAttr, the '~' not shown.
  void writeHot(int col, int row, uint8_t attr, uint8_t hotAttr, std::string_view text);

  // True when a click on this cell hits the close icon.
  bool closeIconAt(int col, int row) const;
  // Redraws the frame (border, title, icon) without touching what is saved beneath.
  void drawFrame();

private:
  Rect savedArea() const;

  Toolkit &tk_;
  Rect rect_;
  BorderStyle border_;
  WindowColours colours_;
  std::string title_;
  bool shadow_;
  bool closeIcon_ = true;
  bool shown_ = false;
  std::vector<Cell> saved_;
  Cursor savedCursor_;
  struct ConsoleState {
    Rect area;
    int col, row;
    uint8_t attr;
  } savedConsole_{};
};

// The plain console output: text at the cursor, line by line, scrolling inside its area. Its
// area is the interior of the top window shown, or the whole screen when none is.
class Console {
public:
  explicit Console(Toolkit &tk) : tk_(tk) {}

  void gotoXY(int col, int row); // relative to the area
  int whereX() const { return col_; }
  int whereY() const { return row_; }
  void setAttr(uint8_t attr) { attr_ = attr; }
  uint8_t attr() const { return attr_; }

  // Writes at the cursor. Character 13 returns to column 1, 10 moves down a line (scrolling at
  // the bottom), 8 moves back one column, 7 sounds nothing; others are drawn.
  void write(std::string_view text);
  void writeLine(std::string_view text = {});
  void clearToEndOfLine();

  Rect area() const { return area_; }

private:
  friend class Window;
  friend class Toolkit;
  void newLine();
  void scrollUp();
  void syncCursor();

  Toolkit &tk_;
  Rect area_{};
  int col_ = 1, row_ = 1;
  uint8_t attr_ = Attr(kLightGrey, kBlack);
};

class Toolkit {
public:
  explicit Toolkit(Backend &backend);
  // A work window still open is removed while the list of shown windows it leaves still exists.
  ~Toolkit() { holdWindow.reset(); }
  Toolkit(const Toolkit &) = delete;
  Toolkit &operator=(const Toolkit &) = delete;

  Screen &screen() { return screen_; }
  const Screen &screen() const { return screen_; }
  Backend &backend() { return backend_; }
  Console &console() { return console_; }

  Look look;
  bool forceMonochrome = false;
  // True when the display shows colours: the backend's report and the force flag.
  bool colourDisplay() const { return !forceMonochrome && !backend_.monochrome(); }

  // The screen writer, on absolute screen coordinates.
  void writeAt(int col, int row, uint8_t attr, std::string_view text);
  void writeHot(int col, int row, uint8_t attr, uint8_t hotAttr, std::string_view text);
  void writeCentred(int row, uint8_t attr, std::string_view text);
  void fill(Rect r, uint8_t ch, uint8_t attr);
  void recolour(Rect r, uint8_t attr);
  void clearScreen(uint8_t attr);

  void setCursorShape(CursorShape shape) { screen_.cursor.shape = shape; }

  // Input. Every wait first presents the screen. A toolkit key is a character or 256 + scan.
  InputEvent nextEvent();
  Key getKey(); // the next key; mouse events are skipped
  // The BIOS way of reading keys: a character, or 0 followed on the next call by the scan code.
  uint8_t readKey();
  bool keyPressed();
  void flushKeyboard(); // discards every waiting key, an extended one as both its codes
  void present();       // shows the screen now (progress output during long work)

  // Visible length of a text with "~" pairs.
  static int HotLength(std::string_view text);

  // The program's one work window (opened and closed around a long operation). Held here so
  // that each test's toolkit has its own.
  std::unique_ptr<Window> holdWindow;

private:
  friend class Window;
  friend class Console;
  void windowShown(Window *w);
  void windowRemoved(Window *w);

  Backend &backend_;
  Screen screen_;
  Console console_;
  std::vector<Window *> windows_;
  std::deque<InputEvent> pending_;
  std::optional<uint8_t> pendingScan_;
};

} // namespace cvfb::tui
