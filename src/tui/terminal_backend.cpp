#include "tui/terminal_backend.h"

#include "tui/cp437.h"
#include "tui/key_decoder.h"

#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <exception>
#include <stdexcept>
#include <string_view>

namespace cvfb::tui {

namespace {

constexpr Key kCtrlL = 12;
constexpr Key kCtrlZ = 26;
constexpr Key kCtrlC = 3;
constexpr int kMaxEscDelayMs = 10000;
// Reads that fail in a row, without a hang-up to be seen, before the terminal counts as gone.
constexpr int kMaxFailedReads = 100;

// Process-wide: the handlers that give the terminal back run outside any object.
volatile std::sig_atomic_t gCursesActive = 0;
// Set when the program is continued after a stop: the terminal's modes are then set up again.
volatile std::sig_atomic_t gContinued = 0;
TerminalBackend *gInstance = nullptr;
bool gExitHandlerRegistered = false;
// The terminal's normal cursor shape (Se), sent at the end when the program changed the shape.
const char *gCursorStyleReset = nullptr;
volatile std::sig_atomic_t gCursorStyleChanged = 0;
int gOutputFd = -1; // where the terminal's output goes
std::terminate_handler gPreviousTerminate = nullptr;

// The signals that end the program and can be caught: those it is told to end by, and those of
// a fault of its own. Every one gives the terminal back before the default action (for a fault,
// the core dump) takes place.
constexpr int kRestoreSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT,
                                   SIGBUS,  SIGFPE, SIGILL, SIGTRAP, SIGSYS};
struct sigaction gPreviousActions[std::size(kRestoreSignals)];
struct sigaction gPreviousContinue;

// A stack overflow raises SIGSEGV with no stack left to run the handler on.
alignas(16) char gSignalStack[64 * 1024];

// endwin() is not async-signal-safe. It is called here all the same because the process is
// about to die of the signal anyway: the worst a signal arriving in the middle of an update
// can do is leave the terminal partly restored, while not calling it leaves it in raw mode
// with a hidden cursor for certain. Re-raising with the default action keeps the exit status
// telling which signal ended the program. For a fault the signal stays blocked until the
// handler returns; the faulting instruction then runs again, or the raised signal is delivered,
// under the default action.
extern "C" void RestoreAndDie(int sig) {
  TerminalBackend::restoreTerminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

extern "C" void NoteContinued(int) { gContinued = 1; }

void RestoreAtExit() { TerminalBackend::restoreTerminal(); }

[[noreturn]] void RestoreAndTerminate() {
  TerminalBackend::restoreTerminal();
  if (gPreviousTerminate)
    gPreviousTerminate();
  std::abort();
}

void InstallRestoreHandlers() {
  if (!gExitHandlerRegistered) {
    std::atexit(RestoreAtExit);
    gExitHandlerRegistered = true;
  }
  gPreviousTerminate = std::set_terminate(RestoreAndTerminate);
  stack_t stack{};
  stack.ss_sp = gSignalStack;
  stack.ss_size = sizeof gSignalStack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = RestoreAndDie;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kRestoreSignals); ++i)
    sigaction(kRestoreSignals[i], &action, &gPreviousActions[i]);
  // No SA_RESTART: the wait for input ends, and the terminal is set up again at once.
  struct sigaction continued {};
  continued.sa_handler = NoteContinued;
  sigemptyset(&continued.sa_mask);
  sigaction(SIGCONT, &continued, &gPreviousContinue);
}

void RemoveRestoreHandlers() {
  for (size_t i = 0; i < std::size(kRestoreSignals); ++i)
    sigaction(kRestoreSignals[i], &gPreviousActions[i], nullptr);
  sigaction(SIGCONT, &gPreviousContinue, nullptr);
  std::set_terminate(gPreviousTerminate);
  gPreviousTerminate = nullptr;
}

// The terminal's own string for a capability, or null when it has none.
const char *TerminalString(const char *capability) {
  char *s = tigetstr(capability);
  return s == nullptr || s == reinterpret_cast<char *>(-1) ? nullptr : s;
}

// DECSCUSR shapes: 2 steady block, 4 steady underline.
int CursorStyleCode(CursorShape shape) { return shape == CursorShape::Block ? 2 : 4; }

int CursorVisibility(CursorShape shape) {
  switch (shape) {
  case CursorShape::Hidden:
    return 0;
  case CursorShape::Underline:
    return 1;
  case CursorShape::Block:
    return 2;
  }
  return 1;
}

bool IsTerminal(FILE *f) { return f != nullptr && isatty(fileno(f)); }

// The terminal's own character for a code page 437 line or shade, where its description offers
// one in the alternate character set; 0 when it does not.
chtype AlternateCharacter(uint8_t ch) {
  const char letter = Cp437ToAcs(ch);
  if (letter == 0)
    return 0;
  const chtype acs = NCURSES_ACS(letter);
  return (acs & A_ALTCHARSET) ? acs : 0;
}

// Straight to the terminal, past every buffer: for what must arrive at a given point of the
// output curses sends, and from the signal handlers (write is async-signal-safe).
void WriteToTerminal(const char *bytes) {
  if (gOutputFd < 0 || bytes == nullptr)
    return;
  std::size_t left = std::strlen(bytes);
  while (left > 0) {
    const ssize_t n = ::write(gOutputFd, bytes, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool HasRgbCapability() {
  return tigetflag("RGB") > 0 || tigetnum("RGB") > 0 || TerminalString("RGB") != nullptr;
}

} // namespace

int PcToCursesColour(int pcColour) {
  // PC colours run blue-green-red in the low bits, curses colours red-green-blue.
  static constexpr int kLow[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  return kLow[pcColour & 7] + (pcColour & 8);
}

uint32_t PcColourRgb(int pcColour) {
  static constexpr uint32_t kRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                        0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                        0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  return kRgb[pcColour & 15];
}

ColourModel ColourModelOf(bool monochrome, int colours, bool hasRgb) {
  if (monochrome)
    return ColourModel::Monochrome;
  // A direct-colour description numbers colours by their red, green and blue; with fewer than
  // eight bits for each, which colour a number gives is not known, and only the eight colours
  // every such description keeps are used.
  if (hasRgb)
    return colours >= (1 << 24) ? ColourModel::Direct : ColourModel::Eight;
  return colours >= 16 ? ColourModel::Sixteen : ColourModel::Eight;
}

int TerminalColour(int pcColour, ColourModel model) {
  const int palette = PcToCursesColour(pcColour);
  switch (model) {
  case ColourModel::Direct:
    // Numbers below 8 are the palette's in every direct-colour description; the bright colours
    // are above every palette part (0x555555 and up), so each means its RGB value whether the
    // description keeps 8, 16 or 256 palette colours.
    return palette < 8 ? palette : static_cast<int>(PcColourRgb(pcColour));
  case ColourModel::Sixteen:
    return palette;
  case ColourModel::Eight:
  case ColourModel::Monochrome:
    return palette & 7;
  }
  return palette;
}

bool IsMonochromeDisplay(bool terminalHasColours, const char *noColor) {
  return !terminalHasColours || (noColor != nullptr && noColor[0] != '\0');
}

MonochromeStyle MonochromeStyleOf(uint8_t attr) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07; // the blink bit shows nothing of its own
  return {bg != kBlack, fg >= kDarkGrey};
}

bool IsUtf8Codeset(const char *codeset) {
  if (codeset == nullptr)
    return false;
  std::string name;
  for (const char *p = codeset; *p; ++p)
    if (*p != '-' && *p != '_')
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return name == "utf8";
}

InputCharset InputCharsetOfLocale() {
  if (MB_CUR_MAX > 1)
    return IsUtf8Codeset(nl_langinfo(CODESET)) ? InputCharset::Utf8Text()
                                               : InputCharset::MultibyteText();
  std::array<char32_t, 128> upper{};
  bool any = false;
  for (int b = 0x80; b <= 0xFF; ++b) {
    const wint_t wc = std::btowc(b);
    if (wc != WEOF && std::iswprint(wc)) {
      upper[b - 0x80] = static_cast<char32_t>(wc);
      any = true;
    }
  }
  // A locale without one printable character beyond ASCII (the C locale) leaves the top bit to
  // the Alt key.
  return any ? InputCharset::SingleByteText(upper) : InputCharset::MetaAltBytes();
}

int EscapeDelayMs(const char *escDelay) {
  if (escDelay == nullptr || *escDelay == '\0')
    return kDefaultEscDelayMs;
  char *end = nullptr;
  errno = 0;
  long ms = std::strtol(escDelay, &end, 10);
  if (errno != 0 || *end != '\0' || ms < 0 || ms > kMaxEscDelayMs)
    return kDefaultEscDelayMs;
  return static_cast<int>(ms);
}

bool TerminalFitsScreen(int cols, int lines) { return cols >= kScreenCols && lines >= kScreenRows; }

std::string TooSmallMessage(int cols, int lines) {
  return "Please enlarge the terminal to at least 80 x 25 (now " + std::to_string(cols) + "x" +
         std::to_string(lines) + ")";
}

std::vector<std::string> TooSmallLines(int cols, int lines) {
  const std::string paragraphs[] = {
      TooSmallMessage(cols, lines),
      "Resize the window; where the terminal's size is fixed (a serial line), leave and set it "
      "with \"stty rows 25 cols 80\", then start again.",
      "Esc, Ctrl-C or F10 leaves the editor.",
  };
  const size_t width = cols > 0 ? static_cast<size_t>(cols) : 1;
  std::vector<std::string> out;
  for (const std::string &paragraph : paragraphs) {
    std::string line;
    size_t at = 0;
    while (at < paragraph.size()) {
      size_t end = paragraph.find(' ', at);
      if (end == std::string::npos)
        end = paragraph.size();
      std::string word = paragraph.substr(at, end - at);
      at = end + 1;
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        out.push_back(line);
        line.clear();
      }
      // A word wider than the terminal is broken where the terminal ends.
      while (word.size() > width) {
        out.push_back(word.substr(0, width));
        word.erase(0, width);
      }
      line += (line.empty() ? "" : " ") + word;
    }
    out.push_back(line);
  }
  return out;
}

bool LeavesTooSmallTerminal(Key key) { return key == kKeyEsc || key == kCtrlC || key == kKeyF10; }

bool ClickTracker::isDoubleClick(int col, int row, Clock::time_point when) {
  bool dbl = havePrevious_ && col == col_ && row == row_ && when - when_ <= kDoubleClickTime;
  // A double click ends the pair: a third press starts the next one.
  havePrevious_ = !dbl;
  col_ = col;
  row_ = row;
  when_ = when;
  return dbl;
}

std::unique_ptr<TerminalBackend> TerminalBackend::Create(std::string &error) {
  try {
    return std::make_unique<TerminalBackend>();
  } catch (const std::exception &e) {
    error = e.what();
    return nullptr;
  }
}

TerminalBackend::TerminalBackend() {
  if (gInstance != nullptr)
    throw std::runtime_error("the terminal is already in use by this program");
  // Installed before curses starts, so that curses keeps out of these signals.
  InstallRestoreHandlers();
  try {
    open();
  } catch (...) {
    RemoveRestoreHandlers();
    throw;
  }
  gInstance = this;
}

TerminalBackend::~TerminalBackend() {
  restoreTerminal();
  RemoveRestoreHandlers();
  if (screen_ != nullptr)
    delscreen(static_cast<SCREEN *>(screen_));
  if (tty_ != nullptr)
    std::fclose(tty_);
  gInstance = nullptr;
}

void TerminalBackend::open() {
  // Only the character classification is taken from the environment; number formats and
  // the rest stay "C" for the program's own text handling.
  std::setlocale(LC_CTYPE, "");
  utf8_ = IsUtf8Codeset(nl_langinfo(CODESET));
  stream_ = KeyStream(InputCharsetOfLocale());

  FILE *out = stdout, *in = stdin;
  if (!IsTerminal(stdin) || !IsTerminal(stdout)) {
    tty_ = std::fopen("/dev/tty", "r+");
    if (tty_ == nullptr)
      throw std::runtime_error("a terminal is needed: no terminal is attached to the program");
    out = in = tty_;
  }
  const char *term = std::getenv("TERM");
  SCREEN *screen = newterm(nullptr, out, in);
  // A terminal that cannot place the cursor (dumb, a printing terminal) would show the screen
  // as one long run of lines while keys still act on the board.
  const bool addressable = screen != nullptr && TerminalString("cup") != nullptr;
  if (!addressable) {
    if (screen != nullptr) {
      endwin();
      delscreen(screen);
    }
    if (tty_ != nullptr) {
      std::fclose(tty_);
      tty_ = nullptr;
    }
    if (term == nullptr || *term == '\0')
      throw std::runtime_error("cannot tell the terminal type: TERM is not set");
    throw std::runtime_error(std::string("cannot use the terminal type \"") + term + "\"" +
                             (screen != nullptr ? ": it cannot place the cursor" : ""));
  }
  screen_ = screen;
  set_term(screen);
  gOutputFd = fileno(out);
  gCursorStyleChanged = 0;
  gCursesActive = 1;
  setUpModes();
  setUpColours();
  findNamedKeys();
  cursorStyleSet_ = TerminalString("Ss");
  gCursorStyleReset = cursorStyleSet_ ? TerminalString("Se") : nullptr;
  handleResize();
}

void TerminalBackend::setUpModes() {
  // raw rather than cbreak: Ctrl-C is then key 3 and cannot interrupt a file half written.
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  escDelayMs_ = EscapeDelayMs(std::getenv("ESCDELAY"));
  set_escdelay(escDelayMs_);
  mousemask(BUTTON1_PRESSED, nullptr);
  // Presses come as they happen; double clicks are recognised here (ClickTracker) rather than
  // by curses, which would hold every single click back for its interval.
  mouseinterval(0);
}

// After a stop the shell had the terminal: curses gives back its line modes, but the keypad and
// mouse modes it sent at the start are the terminal's to forget, so they are sent again.
void TerminalBackend::resumeAfterStop() {
  gContinued = 0;
  if (!gCursesActive)
    return;
  reset_prog_mode();
  // The shape is sent again with the first screen update.
  cursorStyleSent_ = false;
  keypad(stdscr, FALSE);
  mousemask(0, nullptr);
  setUpModes();
  handleResize();
}

void TerminalBackend::setUpColours() {
  monochrome_ = IsMonochromeDisplay(has_colors(), std::getenv("NO_COLOR"));
  if (monochrome_)
    return;
  start_color();
  colours_ = ColourModelOf(false, COLORS, HasRgbCapability());
}

void TerminalBackend::findNamedKeys() {
  for (const KeyEntry &entry : KeyTable()) {
    if (entry.source != KeySource::Named)
      continue;
    std::string name(entry.text);
    const char *sequence = TerminalString(name.c_str());
    int code = sequence ? key_defined(sequence) : 0;
    if (code > 0)
      namedKeys_.emplace_back(code, entry.key);
  }
}

void TerminalBackend::restoreTerminal() {
  if (!gCursesActive)
    return;
  gCursesActive = 0;
  // Once, and ahead of what curses sends to leave: after the alternate screen is left the
  // shell's screen gets the terminal's own reset and nothing of the program's.
  if (gCursorStyleChanged)
    WriteToTerminal(gCursorStyleReset);
  gCursorStyleChanged = 0;
  endwin();
}

short TerminalBackend::pairFor(int pcFg, int pcBg) {
  const int fg = TerminalColour(pcFg, colours_), bg = TerminalColour(pcBg, colours_);
  if (fg == COLOR_WHITE && bg == COLOR_BLACK)
    return 0; // pair 0 is always white on black
  short &pair = pairs_[pcBg * 16 + pcFg];
  // The extended form: a direct-colour number does not fit the short of init_pair.
  if (pair == 0 && nextPair_ < COLOR_PAIRS && init_extended_pair(nextPair_, fg, bg) == OK)
    pair = nextPair_++;
  return pair;
}

TerminalBackend::Style TerminalBackend::styleOf(uint8_t attr) {
  if (monochrome_) {
    MonochromeStyle mono = MonochromeStyleOf(attr);
    return {static_cast<unsigned>((mono.reverse ? A_REVERSE : 0) | (mono.bold ? A_BOLD : 0)), 0};
  }
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  const bool bold = colours_ == ColourModel::Eight && fg >= kDarkGrey;
  return {static_cast<unsigned>(bold ? A_BOLD : A_NORMAL), pairFor(fg, bg)};
}

void TerminalBackend::drawCell(int col, int row, Cell cell) {
  Style style = styleOf(cell.attr);
  wchar_t text[2] = {L' ', L'\0'};
  char32_t cp = text::Cp437ToUnicode(cell.ch);
  // A character the terminal would not draw one column wide would shift the rest of the row.
  if (utf8_ && wcwidth(static_cast<wchar_t>(cp)) == 1)
    text[0] = static_cast<wchar_t>(cp);
  else if (chtype line = AlternateCharacter(cell.ch); line != 0) {
    mvwaddch(stdscr, row - 1, col - 1, line | style.attrs | COLOR_PAIR(style.pair));
    return;
  } else
    text[0] = static_cast<unsigned char>(Cp437ToAscii(cell.ch));
  cchar_t cc;
  setcchar(&cc, text, static_cast<attr_t>(style.attrs), style.pair, nullptr);
  // The bottom right cell of a window exactly 80 x 25 reports an error but is drawn.
  mvwadd_wch(stdscr, row - 1, col - 1, &cc);
}

bool TerminalBackend::tooSmall() const { return !TerminalFitsScreen(COLS, LINES); }

void TerminalBackend::drawTooSmall() {
  werase(stdscr);
  int line = 0;
  for (const std::string &text : TooSmallLines(COLS, LINES)) {
    if (line >= LINES)
      break;
    mvwaddnstr(stdscr, line++, 0, text.c_str(), COLS);
  }
  curs_set(0);
  cursorVisibility_ = 0;
  wrefresh(stdscr);
}

void TerminalBackend::drawAll() {
  shownValid_ = false;
  werase(stdscr);
  clearok(stdscr, TRUE);
  present(last_);
}

void TerminalBackend::handleResize() {
  if (tooSmall()) {
    shownValid_ = false;
    drawTooSmall();
  } else {
    drawAll();
  }
}

void TerminalBackend::placeCursor(const Cursor &cursor) {
  int visibility = CursorVisibility(cursor.shape);
  bool onScreen =
      cursor.col >= 1 && cursor.col <= kScreenCols && cursor.row >= 1 && cursor.row <= kScreenRows;
  if (!onScreen)
    visibility = 0;
  if (visibility != 0)
    wmove(stdscr, cursor.row - 1, cursor.col - 1);
  else
    wmove(stdscr, kScreenRows - 1, kScreenCols - 1);
  if (visibility != cursorVisibility_) {
    curs_set(visibility);
    cursorVisibility_ = visibility;
  }
  if (visibility == 0)
    return;
  if (cursorStyleSet_ != nullptr && (!cursorStyleSent_ || cursor.shape != cursorStyle_)) {
    cursorStyleDue_ = tiparm(cursorStyleSet_, CursorStyleCode(cursor.shape));
    cursorStyle_ = cursor.shape;
    cursorStyleSent_ = true;
  }
}

// Curses has no string of its own for the shape, and output of the program's own through
// stdio would wait in its buffer until the program ends: the shape goes to the terminal the
// moment the screen update that shows the change has.
void TerminalBackend::sendCursorShape() {
  if (cursorStyleDue_.empty())
    return;
  WriteToTerminal(cursorStyleDue_.c_str());
  cursorStyleDue_.clear();
  gCursorStyleChanged = 1;
}

// The terminal's suspend key, which raw mode delivers as a byte: the program stops as other
// full-screen programs do, with the terminal given back (its own cursor shape too), where the
// shell has job control; elsewhere the system discards the stop and the screen is simply drawn
// again.
void TerminalBackend::suspend() {
  if (gCursorStyleChanged)
    WriteToTerminal(gCursorStyleReset);
  gCursorStyleChanged = 0;
  cursorStyleSent_ = false;
  std::raise(SIGTSTP);
}

void TerminalBackend::present(const Screen &screen) {
  if (&screen != &last_)
    last_ = screen;
  if (!gCursesActive)
    return;
  if (tooSmall())
    return; // the message stays until the terminal is large enough
  for (int row = 1; row <= kScreenRows; ++row)
    for (int col = 1; col <= kScreenCols; ++col) {
      Cell cell = screen.cell(col, row);
      if (!shownValid_ || shown_.cell(col, row) != cell) {
        drawCell(col, row, cell);
        shown_.setCell(col, row, cell);
      }
    }
  shownValid_ = true;
  placeCursor(screen.cursor);
  wrefresh(stdscr);
  sendCursorShape();
}

std::optional<InputEvent> TerminalBackend::decodeMouse() {
  MEVENT event;
  if (getmouse(&event) != OK || !(event.bstate & (BUTTON1_PRESSED | BUTTON1_DOUBLE_CLICKED)))
    return std::nullopt;
  int col = event.x + 1, row = event.y + 1;
  if (col < 1 || col > kScreenCols || row < 1 || row > kScreenRows)
    return std::nullopt;
  return InputEvent::Click(col, row, (event.bstate & BUTTON1_DOUBLE_CLICKED) != 0);
}

std::optional<InputEvent> TerminalBackend::decodeKey(int cursesKey) {
  if (cursesKey == KEY_MOUSE)
    return decodeMouse();
  Key key = DecodeCursesKey(cursesKey);
  for (const auto &[code, named] : namedKeys_)
    if (code == cursesKey)
      key = named;
  if (key == kKeyNone)
    return std::nullopt;
  return InputEvent::KeyPress(key);
}

// One read from the terminal, handed to the key stream: a key curses decoded from the
// terminal's description, or a byte as it came. Bytes are read one at a time in every locale and
// put together into characters by the key stream, never by curses: wget_wch waits for ever for
// the rest of a character that is not valid in the locale's encoding, and every key after it with
// it. `failed` tells a failed read from a timeout, a resize and an interruption by a signal.
void TerminalBackend::readInput(int waitMs, bool &failed) {
  wtimeout(stdscr, waitMs);
  errno = 0;
  const int got = wgetch(stdscr);
  const bool interrupted = errno == EINTR;
  failed = got == ERR && waitMs < 0 && !interrupted;
  if (got == ERR) {
    if (!interrupted && waitMs >= 0 && stream_.unfinished())
      stream_.endUnfinished();
    return;
  }
  if (got == KEY_RESIZE) {
    handleResize();
    return;
  }
  if (got >= KEY_MIN) {
    if (auto event = decodeKey(got))
      stream_.event(*event);
    else
      stream_.endUnfinished();
    return;
  }
  stream_.byte(static_cast<unsigned char>(got));
}

// Moves what the key stream has decoded to the events waiting for the program, acting on the
// keys that are the terminal's own: Ctrl-L draws the screen again, Ctrl-Z stops the program.
// While the terminal is too small nothing is kept: the operator cannot see what it would do.
void TerminalBackend::takeDecoded(bool waitingForOperator) {
  while (std::optional<InputEvent> event = stream_.take()) {
    if (event->kind == InputEvent::Kind::Mouse) {
      // Presses come as they happen; double clicks are recognised here rather than by curses,
      // which would hold every single click back for its interval.
      event->doubleClick =
          clicks_.isDoubleClick(event->col, event->row, ClickTracker::Clock::now()) ||
          event->doubleClick;
    } else if (event->key == kCtrlL) {
      handleResize();
      continue;
    } else if (event->key == kCtrlZ) {
      suspend();
      continue;
    }
    if (!tooSmall()) {
      pending_.push_back(*event);
      continue;
    }
    // Only a wait for the operator is left this way: a look at the keys in the middle of an
    // operation never ends the program halfway through it.
    if (waitingForOperator && event->kind == InputEvent::Kind::Key &&
        LeavesTooSmallTerminal(event->key))
      throw TerminalTooSmallLeft{COLS, LINES};
  }
}

bool TerminalBackend::inputHungUp() const {
  struct pollfd fd {};
  fd.fd = fileno(tty_ ? tty_ : stdin);
  fd.events = POLLIN;
  return poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL));
}

std::optional<InputEvent> TerminalBackend::nextEvent(int timeoutMs) {
  if (!gCursesActive)
    return std::nullopt;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  int failedReads = 0;
  for (;;) {
    if (gContinued)
      resumeAfterStop();
    if (tooSmall()) {
      pending_.clear();
    } else if (!pending_.empty()) {
      InputEvent event = pending_.front();
      pending_.pop_front();
      return event;
    }
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    // The rest of a key's bytes is waited for as long as the escape delay, even by a look at
    // the keys: a sequence is never cut in two.
    if (stream_.unfinished())
      wait = stream_.waitMs(escDelayMs_);
    bool failed = false;
    readInput(wait, failed);
    failedReads = failed ? failedReads + 1 : 0;
    if (failed && (inputHungUp() || failedReads > kMaxFailedReads)) {
      // The terminal is gone without the hang-up signal saying so: end as that signal would,
      // rather than wait for ever on input that cannot come.
      std::raise(SIGHUP);
      return std::nullopt;
    }
    takeDecoded(timeoutMs < 0);
    if (pending_.empty() && !stream_.unfinished() && timeoutMs >= 0 && Clock::now() >= deadline)
      return std::nullopt;
  }
}

} // namespace cvfb::tui
