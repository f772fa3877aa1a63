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
#include <exception>
#include <stdexcept>
#include <string_view>

namespace cvfb::tui {

namespace {

constexpr char kCtrlL = 12;
constexpr char kCtrlZ = 26;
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
const char *gCursorStyleReset = nullptr;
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

int ReadWide(unsigned &ch) {
  wint_t wc = 0;
  const int result = wget_wch(stdscr, &wc);
  ch = static_cast<unsigned>(wc);
  return result;
}

} // namespace

int PcToCursesColour(int pcColour) {
  // PC colours run blue-green-red in the low bits, curses colours red-green-blue.
  static constexpr int kLow[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  return kLow[pcColour & 7] + (pcColour & 8);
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
  brightColours_ = COLORS >= 16;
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
  if (gCursorStyleReset != nullptr)
    putp(gCursorStyleReset);
  endwin();
}

short TerminalBackend::pairFor(int fg, int bg) {
  if (fg == COLOR_WHITE && bg == COLOR_BLACK)
    return 0; // pair 0 is always white on black
  short &pair = pairs_[bg * 16 + fg];
  if (pair == 0 && nextPair_ < COLOR_PAIRS && init_pair(nextPair_, fg, bg) == OK)
    pair = nextPair_++;
  return pair;
}

TerminalBackend::Style TerminalBackend::styleOf(uint8_t attr) {
  if (monochrome_) {
    MonochromeStyle mono = MonochromeStyleOf(attr);
    return {static_cast<unsigned>((mono.reverse ? A_REVERSE : 0) | (mono.bold ? A_BOLD : 0)), 0};
  }
  int fg = PcToCursesColour(attr & 0x0F);
  int bg = PcToCursesColour((attr >> 4) & 0x07);
  unsigned attrs = A_NORMAL;
  if (!brightColours_ && fg >= 8) {
    fg -= 8;
    attrs |= A_BOLD;
  }
  return {attrs, pairFor(fg, bg)};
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
    // Goes out ahead of the screen update that follows.
    putp(tiparm(cursorStyleSet_, CursorStyleCode(cursor.shape)));
    cursorStyle_ = cursor.shape;
    cursorStyleSent_ = true;
  }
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
}

// One character or key from curses, in the form wget_wch gives it. Outside UTF-8 the input is
// read a byte at a time: where the locale has no characters beyond ASCII, wget_wch would wait
// for ever for a byte with the top bit set to become one, and every key after it with it.
int TerminalBackend::readInput(unsigned &wc) {
  if (utf8_)
    return ReadWide(wc);
  const int got = wgetch(stdscr);
  if (got == ERR)
    return ERR;
  wc = static_cast<unsigned>(got);
  return got >= KEY_MIN ? KEY_CODE_YES : OK;
}

bool TerminalBackend::readPending(int &result, unsigned &ch, int timeoutMs) {
  wtimeout(stdscr, timeoutMs);
  result = readInput(ch);
  return result != ERR;
}

std::optional<InputEvent> TerminalBackend::decodeMouse() {
  MEVENT event;
  if (getmouse(&event) != OK || !(event.bstate & (BUTTON1_PRESSED | BUTTON1_DOUBLE_CLICKED)))
    return std::nullopt;
  int col = event.x + 1, row = event.y + 1;
  if (col < 1 || col > kScreenCols || row < 1 || row > kScreenRows)
    return std::nullopt;
  bool dbl = clicks_.isDoubleClick(col, row, ClickTracker::Clock::now()) ||
             (event.bstate & BUTTON1_DOUBLE_CLICKED);
  return InputEvent::Click(col, row, dbl);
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

// ESC has arrived alone: curses found no sequence of the terminal's description after it, either
// because nothing followed within the escape delay (the Esc key) or because what followed is
// not in the description. What follows decides between the Esc key, an Alt key and a sequence
// of another terminal type. The bytes of a sequence may come apart (a serial line, a slow
// link): each is waited for as long as the escape delay, so "ESC [" and "ESC O" are never
// taken for an Alt key with text after it.
std::optional<InputEvent> TerminalBackend::decodeAfterEsc() {
  int result;
  unsigned ch;
  // Curses has waited the escape delay for this byte already.
  if (!readPending(result, ch, 0))
    return InputEvent::KeyPress(kKeyEsc);
  if (result == KEY_CODE_YES) {
    if (auto next = decodeKey(static_cast<int>(ch)))
      pending_.push_back(*next);
    return InputEvent::KeyPress(kKeyEsc);
  }
  if (ch == '[' || ch == 'O') {
    std::string sequence(1, static_cast<char>(ch));
    // Parameter and intermediate bytes, then one final byte; the linux console adds "[[x".
    while (sequence.size() < 16 && readPending(result, ch, escDelayMs_) && result == OK &&
           ch < 0x80) {
      sequence += static_cast<char>(ch);
      bool parameter = ch >= 0x20 && ch <= 0x3F;
      bool consoleFunctionKey = sequence == "[[";
      if (sequence[0] == 'O' || !(parameter || consoleFunctionKey))
        break;
    }
    // The start of a sequence whose rest never came is dropped too.
    Key key = DecodeEscapeSequence(sequence);
    // An unknown sequence is dropped whole rather than typed into a field as text.
    return key == kKeyNone ? std::nullopt : std::optional(InputEvent::KeyPress(key));
  }
  if (Key alt = DecodeAltCharacter(ch); alt != kKeyNone)
    return InputEvent::KeyPress(alt);
  if (Key plain = DecodeCharacter(ch); plain != kKeyNone)
    pending_.push_back(InputEvent::KeyPress(plain));
  return InputEvent::KeyPress(kKeyEsc);
}

// One read from the terminal. Nothing comes back for a timeout, a resize and input the
// program has no key for; `failed` tells a failed read from those.
std::optional<InputEvent> TerminalBackend::readEvent(int timeoutMs, bool &failed) {
  wtimeout(stdscr, timeoutMs);
  unsigned wc = 0;
  errno = 0;
  int result = readInput(wc);
  failed = result == ERR && timeoutMs < 0 && errno != EINTR;
  if (result == ERR)
    return std::nullopt;
  if (result == KEY_CODE_YES) {
    if (wc == KEY_RESIZE) {
      handleResize();
      return std::nullopt;
    }
    return decodeKey(static_cast<int>(wc));
  }
  if (wc == kKeyEsc)
    return decodeAfterEsc();
  if (wc == static_cast<unsigned>(kCtrlL)) {
    handleResize();
    return std::nullopt;
  }
  // The terminal's suspend key, which raw mode delivers as a byte: the program stops as other
  // full-screen programs do, with the terminal given back, where the shell has job control
  // (elsewhere the system discards the stop and the screen is simply drawn again).
  if (wc == static_cast<unsigned>(kCtrlZ)) {
    std::raise(SIGTSTP);
    return std::nullopt;
  }
  // Outside UTF-8 a byte with the top bit set is what a terminal with 8-bit input sends for
  // Alt with a key.
  if (!utf8_ && wc >= 0x80 && wc <= 0xFF) {
    Key alt = DecodeMetaByte(static_cast<unsigned char>(wc));
    return alt == kKeyNone ? std::nullopt : std::optional(InputEvent::KeyPress(alt));
  }
  Key key = DecodeCharacter(static_cast<char32_t>(wc));
  if (key == kKeyNone)
    return std::nullopt;
  return InputEvent::KeyPress(key);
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
      // Keys are dropped while the terminal is too small: the operator cannot see what they do.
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
    bool failed = false;
    std::optional<InputEvent> event = readEvent(wait, failed);
    failedReads = failed ? failedReads + 1 : 0;
    if (failed && (inputHungUp() || failedReads > kMaxFailedReads)) {
      // The terminal is gone without the hang-up signal saying so: end as that signal would,
      // rather than wait for ever on input that cannot come.
      std::raise(SIGHUP);
      return std::nullopt;
    }
    if (event && !tooSmall())
      return event;
    // Only a wait for the operator is left this way: a look at the keys in the middle of an
    // operation never ends the program halfway through it.
    if (event && timeoutMs < 0 && event->kind == InputEvent::Kind::Key &&
        LeavesTooSmallTerminal(event->key))
      throw TerminalTooSmallLeft{COLS, LINES};
    if (timeoutMs >= 0 && Clock::now() >= deadline)
      return std::nullopt;
  }
}

} // namespace cvfb::tui
