// The backend for a real terminal, over ncurses: presents the 80 x 25 cell buffer in the
// terminal's top left corner and turns key sequences and mouse reports into program keys.
#pragma once

#include "tui/backend.h"
#include "tui/key_stream.h"
#include "tui/screen.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cvfb::tui {

// The curses colour number (ANSI order: red 1, blue 4; bright 8 to 15) of a PC text colour.
int PcToCursesColour(int pcColour);

// The red, green and blue of a PC text colour, as 0xRRGGBB: bright white 0xFFFFFF, light blue
// 0x5555FF, brown 0xAA5500.
uint32_t PcColourRgb(int pcColour);

// How the terminal's description says colours are chosen.
enum class ColourModel {
  Monochrome,
  Eight,   // palette colours 0 to 7: a bright foreground is the colour in bold
  Sixteen, // palette colours 0 to 15 (or more)
  // Colour numbers are 24-bit RGB values (the RGB capability, 16,777,216 colours); only those
  // below 8 are still the palette's, in every description of the kind.
  Direct,
};
// `hasRgb`: the description has the RGB capability, in any of its forms.
ColourModel ColourModelOf(bool monochrome, int colours, bool hasRgb);

// The colour number curses is given for a PC colour: its palette colour, or on a direct-colour
// terminal the true RGB value of a colour the palette part cannot name. Eight-colour terminals
// get the colour without its bright bit.
int TerminalColour(int pcColour, ColourModel model);

// A display counts as monochrome when the terminal has no colours or the user asked for none
// through a non-empty NO_COLOR (`noColor` is its value, null when unset).
bool IsMonochromeDisplay(bool terminalHasColours, const char *noColor);

// How a colour attribute shows without colours: a coloured background becomes reverse video,
// a bright foreground bold.
struct MonochromeStyle {
  bool reverse = false;
  bool bold = false;
  bool operator==(const MonochromeStyle &) const = default;
};
MonochromeStyle MonochromeStyleOf(uint8_t attr);

// True for the names locales give the UTF-8 code set ("UTF-8", "utf8").
bool IsUtf8Codeset(const char *codeset);

// How the current LC_CTYPE locale turns the bytes typed into characters.
InputCharset InputCharsetOfLocale();

// The escape delay in milliseconds: how long a byte after ESC, and each further byte of a key's
// sequence, is waited for. `escDelay` is the value of ESCDELAY (null when unset); a value that is
// not a whole number of milliseconds from 0 to 10000 gives the default, long enough for the
// bytes of a key sent over a slow link, short enough for Esc alone to answer at once.
constexpr int kDefaultEscDelayMs = 200;
int EscapeDelayMs(const char *escDelay);

bool TerminalFitsScreen(int cols, int lines);
std::string TooSmallMessage(int cols, int lines);
// What the terminal shows while it is too small, in lines no wider than it: the message, how
// to get the size needed and how to leave.
std::vector<std::string> TooSmallLines(int cols, int lines);
// The keys that leave the program while the terminal is too small: Esc, Ctrl-C and F10.
bool LeavesTooSmallTerminal(Key key);

// Thrown out of a wait for input when the operator leaves at the message of a terminal too
// small for the screen. It is not a std::exception, so no handler of errors takes it for one;
// main ends the program on it, after every window and file on the way has been closed.
struct TerminalTooSmallLeft {
  int cols = 0, lines = 0;
};

// Decides which left-button presses are double clicks: a second press on the same cell
// soon after the first. Times are passed in so that the rule can be checked without waiting.
class ClickTracker {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDoubleClickTime{400};

  bool isDoubleClick(int col, int row, Clock::time_point when);

private:
  bool havePrevious_ = false;
  int col_ = 0, row_ = 0;
  Clock::time_point when_{};
};

class TerminalBackend : public Backend {
public:
  // Takes over the controlling terminal. Throws std::runtime_error with a message for the user
  // when there is none, or when another TerminalBackend is active.
  TerminalBackend();
  // The same without the exception: null and `error` set when the terminal cannot be used.
  static std::unique_ptr<TerminalBackend> Create(std::string &error);
  ~TerminalBackend() override;

  TerminalBackend(const TerminalBackend &) = delete;
  TerminalBackend &operator=(const TerminalBackend &) = delete;

  void present(const Screen &screen) override;
  std::optional<InputEvent> nextEvent(int timeoutMs) override;
  bool monochrome() const override { return monochrome_; }

  bool utf8() const { return utf8_; }

  // Gives the terminal back to the shell (normal modes, visible cursor, main screen). Safe to
  // call more than once and from the exit, signal and terminate handlers. It is final: the
  // backend draws nothing and delivers no input afterwards.
  static void restoreTerminal();

private:
  struct Style {
    unsigned attrs;
    short pair;
  };

  void open();
  void setUpModes();
  void resumeAfterStop();
  void setUpColours();
  void findNamedKeys();
  Style styleOf(uint8_t attr);
  short pairFor(int pcFg, int pcBg);
  void drawCell(int col, int row, Cell cell);
  void drawAll();
  void drawTooSmall();
  void placeCursor(const Cursor &cursor);
  void sendCursorShape();
  void suspend();
  void handleResize();
  bool tooSmall() const;

  void readInput(int waitMs, bool &failed);
  void takeDecoded(bool waitingForOperator);
  bool inputHungUp() const;
  std::optional<InputEvent> decodeKey(int cursesKey);
  std::optional<InputEvent> decodeMouse();

  FILE *tty_ = nullptr; // /dev/tty when the standard streams are not the terminal
  void *screen_ = nullptr;
  bool utf8_ = false;
  int escDelayMs_ = kDefaultEscDelayMs;
  bool monochrome_ = false;
  ColourModel colours_ = ColourModel::Monochrome;
  std::array<short, 128> pairs_{}; // by PC background * 16 + PC foreground; 0 = not allocated yet
  short nextPair_ = 1;

  Screen last_;  // what the program last asked to show
  Screen shown_; // what the terminal shows; meaningful while shownValid_
  bool shownValid_ = false;
  int cursorVisibility_ = -1;
  CursorShape cursorStyle_ = CursorShape::Hidden;
  bool cursorStyleSent_ = false;
  const char *cursorStyleSet_ = nullptr; // the terminal's DECSCUSR string, if it has one
  std::string cursorStyleDue_;           // goes out with the screen update being made

  KeyStream stream_{InputCharset::MetaAltBytes()};
  std::deque<InputEvent> pending_;
  std::vector<std::pair<int, Key>> namedKeys_; // curses codes the terminal gives named keys
  ClickTracker clicks_;
};

} // namespace cvfb::tui
