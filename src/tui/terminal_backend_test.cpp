#include "tui/terminal_backend.h"

#include "tui/direct_colour_terminfo_test_support.h"

#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>
// term.h names every capability as a macro; these two are ordinary words in the tests.
#undef lines
#undef columns

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cvfb::tui {
namespace {

TEST(TerminalColourTest, PcColoursMapToCursesOrder) {
  // Curses numbers colours red 1, green 2, blue 4; the PC blue 1, green 2, red 4.
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int pc = 0; pc < 16; ++pc)
    EXPECT_EQ(PcToCursesColour(pc), expected[pc]) << "PC colour " << pc;
}

TEST(TerminalColourTest, PcColoursHaveTheirRgbValues) {
  const uint32_t expected[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                 0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  for (int pc = 0; pc < 16; ++pc)
    EXPECT_EQ(PcColourRgb(pc), expected[pc]) << "PC colour " << pc;
}

TEST(TerminalColourTest, ColourModelOfTheDescription) {
  struct Case {
    bool mono;
    int colours;
    bool rgb;
    ColourModel model;
  } cases[] = {
      {true, 256, false, ColourModel::Monochrome},
      {false, 8, false, ColourModel::Eight},
      {false, 16, false, ColourModel::Sixteen},
      {false, 256, false, ColourModel::Sixteen},
      {false, 1 << 24, true, ColourModel::Direct},
      {false, 1 << 24, false, ColourModel::Sixteen}, // no RGB capability: numbers are a palette
      {false, 1 << 15, true, ColourModel::Eight},    // RGB of fewer bits: only what is sure
  };
  for (const Case &c : cases)
    EXPECT_EQ(ColourModelOf(c.mono, c.colours, c.rgb), c.model)
        << c.mono << " " << c.colours << " " << c.rgb;
}

TEST(TerminalColourTest, TerminalColourIsPaletteOrTrueRgbNeverAnIndexTakenForBlue) {
  for (int pc = 0; pc < 16; ++pc) {
    EXPECT_EQ(TerminalColour(pc, ColourModel::Sixteen), PcToCursesColour(pc)) << pc;
    EXPECT_EQ(TerminalColour(pc, ColourModel::Eight), PcToCursesColour(pc) & 7) << pc;
    const int direct = TerminalColour(pc, ColourModel::Direct);
    if (pc < 8)
      EXPECT_EQ(direct, PcToCursesColour(pc)) << pc;
    else
      EXPECT_EQ(direct, static_cast<int>(PcColourRgb(pc))) << pc;
  }
  EXPECT_EQ(TerminalColour(kWhite, ColourModel::Direct), 0xFFFFFF);
  EXPECT_EQ(TerminalColour(kLightBlue, ColourModel::Direct), 0x5555FF);
  // Every bright colour lies above any palette part a direct-colour description keeps.
  for (int pc = 8; pc < 16; ++pc)
    EXPECT_GE(TerminalColour(pc, ColourModel::Direct), 256) << pc;
}

TEST(TerminalColourTest, MonochromeWhenNoColoursOrNoColorSet) {
  struct Case {
    bool hasColours;
    const char *noColor;
    bool mono;
  } cases[] = {
      {true, nullptr, false}, {true, "", false}, {true, "1", true},
      {false, nullptr, true}, {false, "", true}, {true, "0", true}, // any value counts
  };
  for (const Case &c : cases)
    EXPECT_EQ(IsMonochromeDisplay(c.hasColours, c.noColor), c.mono)
        << c.hasColours << " " << (c.noColor ? c.noColor : "(unset)");
}

TEST(TerminalColourTest, MonochromeStyles) {
  struct Case {
    uint8_t attr;
    MonochromeStyle style;
  } cases[] = {
      {Attr(kLightGrey, kBlack), {false, false}},
      {Attr(kWhite, kBlack), {false, true}},
      {Attr(kDarkGrey, kBlack), {false, true}},
      {Attr(kBlack, kLightGrey), {true, false}}, // the highlight bar
      {Attr(kWhite, kBlue), {true, true}},
      {Attr(kBlack, kCyan), {true, false}},
      {0x87, {false, false}}, // blink bit over black: still black
      {0x9F, {true, true}},   // blink bit over blue
  };
  for (const Case &c : cases)
    EXPECT_EQ(MonochromeStyleOf(c.attr), c.style) << "attribute " << int(c.attr);
}

TEST(TerminalLocaleTest, Utf8CodesetNames) {
  for (const char *name : {"UTF-8", "utf-8", "utf8", "UTF8"})
    EXPECT_TRUE(IsUtf8Codeset(name)) << name;
  for (const char *name : {"ANSI_X3.4-1968", "ISO-8859-1", "", "UTF-16"})
    EXPECT_FALSE(IsUtf8Codeset(name)) << name;
  EXPECT_FALSE(IsUtf8Codeset(nullptr));
}

TEST(TerminalSizeTest, ScreenNeedsEightyByTwentyFive) {
  EXPECT_TRUE(TerminalFitsScreen(80, 25));
  EXPECT_TRUE(TerminalFitsScreen(200, 60));
  EXPECT_FALSE(TerminalFitsScreen(79, 25));
  EXPECT_FALSE(TerminalFitsScreen(80, 24));
  EXPECT_FALSE(TerminalFitsScreen(0, 0));
  EXPECT_EQ(TooSmallMessage(60, 20), "Please enlarge the terminal to at least 80 x 25 (now 60x20)");
}

TEST(TerminalSizeTest, TooSmallLinesSayHowToGetTheSizeAndHowToLeave) {
  for (auto [cols, lines] : {std::pair{80, 24}, std::pair{40, 10}, std::pair{20, 40}}) {
    const std::vector<std::string> shown = TooSmallLines(cols, lines);
    std::string all;
    for (const std::string &line : shown) {
      EXPECT_LE(line.size(), static_cast<size_t>(cols)) << line;
      all += line + " ";
    }
    EXPECT_NE(all.find(TooSmallMessage(cols, lines)), std::string::npos) << all;
    EXPECT_NE(all.find("Resize the window;"), std::string::npos) << all;
    EXPECT_NE(all.find("\"stty rows 25 cols 80\""), std::string::npos) << all;
    EXPECT_NE(all.find("Esc, Ctrl-C or F10 leaves the editor."), std::string::npos) << all;
  }
  EXPECT_LE(TooSmallLines(40, 10).size(), 10u);
  // A word wider than the terminal is broken rather than lost.
  for (const std::string &line : TooSmallLines(3, 50))
    EXPECT_LE(line.size(), 3u);
}

TEST(TerminalSizeTest, EscCtrlCAndF10LeaveATooSmallTerminal) {
  for (Key key : {kKeyEsc, Key{3}, kKeyF10})
    EXPECT_TRUE(LeavesTooSmallTerminal(key)) << key;
  for (Key key : {kKeyEnter, Key{'q'}, Key{28}, kKeyF1, kKeyUp})
    EXPECT_FALSE(LeavesTooSmallTerminal(key)) << key;
}

TEST(TerminalKeysTest, EscapeDelayFromTheEnvironment) {
  struct Case {
    const char *value;
    int ms;
  } cases[] = {
      {nullptr, kDefaultEscDelayMs},
      {"", kDefaultEscDelayMs},
      {"25", 25},
      {"0", 0},
      {"300", 300},
      {"10000", 10000},
      {"10001", kDefaultEscDelayMs},
      {"-5", kDefaultEscDelayMs},
      {"fast", kDefaultEscDelayMs},
      {"40ms", kDefaultEscDelayMs},
      {"99999999999999999999", kDefaultEscDelayMs},
  };
  for (const Case &c : cases)
    EXPECT_EQ(EscapeDelayMs(c.value), c.ms) << (c.value ? c.value : "(unset)");
  // Bytes of one key up to 100 ms apart are kept together by default.
  EXPECT_GE(kDefaultEscDelayMs, 100);
}

TEST(ClickTrackerTest, SecondPressOnSameCellSoonAfterIsDouble) {
  using namespace std::chrono_literals;
  ClickTracker clicks;
  ClickTracker::Clock::time_point t{};
  EXPECT_FALSE(clicks.isDoubleClick(5, 7, t));
  EXPECT_TRUE(clicks.isDoubleClick(5, 7, t + 200ms));
  // A third press starts a new pair rather than making a second double click.
  EXPECT_FALSE(clicks.isDoubleClick(5, 7, t + 300ms));
  EXPECT_FALSE(clicks.isDoubleClick(6, 7, t + 350ms)); // another cell
  auto late = t + 350ms + ClickTracker::kDoubleClickTime + 1ms;
  EXPECT_FALSE(clicks.isDoubleClick(6, 7, late));
  EXPECT_TRUE(clicks.isDoubleClick(6, 7, late + ClickTracker::kDoubleClickTime));
}

// The backend on a pseudo-terminal of its own, 80 x 25: a child process runs `body` with the
// backend and the parent records every byte the terminal receives. The body marks the end of
// each step with `mark()`, which writes a string no terminal output contains straight to the
// terminal, so the bytes split into the output of each step without a look at the clock.
constexpr char kMark[] = "\x1b_cvfb-step\x1b\\";

struct PtyRun {
  bool started = false; // false: the backend could not take this terminal type
  std::vector<std::string> steps;
  int status = -1;
};

using PtyBody = std::function<void(TerminalBackend &, const std::function<void()> &mark)>;

std::optional<PtyRun> RunOnPty(const std::map<std::string, std::string> &env, const PtyBody &body) {
  winsize size{};
  size.ws_col = kScreenCols;
  size.ws_row = kScreenRows;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0)
    return std::nullopt;
  if (child == 0) {
    unsetenv("NO_COLOR");
    unsetenv("LC_ALL");
    setenv("LANG", "C.UTF-8", 1);
    for (const auto &[name, value] : env)
      setenv(name.c_str(), value.c_str(), 1);
    std::string error;
    {
      auto backend = TerminalBackend::Create(error);
      if (!backend)
        _exit(3);
      body(*backend, [] { (void)!write(STDOUT_FILENO, kMark, sizeof kMark - 1); });
    }
    // What the program's exit would flush, after the backend has given the terminal back.
    std::fflush(nullptr);
    _exit(0);
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    // Not a timing: a backstop that fails the test rather than hang it when the child does.
    if (poll(&fd, 1, 30000) <= 0)
      break;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break; // the child has closed the terminal
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(master);
  PtyRun run;
  waitpid(child, &run.status, 0);
  run.started = !(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 3);
  size_t at = 0;
  for (size_t mark; (mark = bytes.find(kMark, at)) != std::string::npos;
       at = mark + sizeof kMark - 1)
    run.steps.push_back(bytes.substr(at, mark - at));
  run.steps.push_back(bytes.substr(at));
  return run;
}

std::string Printable(const std::string &bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x1B)
      out += "\\E";
    else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else
      out += static_cast<char>(c);
  }
  return out;
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// A terminal type's strings, from the same terminfo database the backend reads.
class Description {
public:
  explicit Description(const char *term) {
    int error = 0;
    ok_ = setupterm(term, -1, &error) == OK;
    if (ok_)
      term_ = cur_term;
  }
  ~Description() {
    if (term_)
      del_curterm(term_);
  }
  bool ok() const { return ok_; }
  std::string string(const char *cap) const {
    char *s = tigetstr(cap);
    return s == nullptr || s == reinterpret_cast<char *>(-1) ? std::string() : std::string(s);
  }
  std::string with(const char *cap, int p) const {
    const std::string s = string(cap);
    return s.empty() ? s : std::string(tiparm(s.c_str(), p));
  }

private:
  bool ok_ = false;
  TERMINAL *term_ = nullptr;
};

Screen WithStatus(const char *text, CursorShape shape) {
  Screen s;
  for (int i = 0; text[i]; ++i)
    s.put(1 + i, 25, static_cast<uint8_t>(text[i]), Attr(kBlack, kCyan));
  s.cursor = {10, 5, shape};
  return s;
}

TEST(TerminalCursorShapeTest, SentWithTheUpdateThatShowsTheChangeAndResetOnceAtTheEnd) {
  const char *term = "xterm-256color";
  const Description terminal(term);
  if (!terminal.ok() || terminal.string("Ss").empty())
    GTEST_SKIP() << "this machine has no terminfo entry for " << term << " with Ss";
  const std::string underline = terminal.with("Ss", 4), block = terminal.with("Ss", 2);
  const std::string normal = terminal.string("Se");
  ASSERT_FALSE(normal.empty());
  // The steps: overtype shown, insert shown, the same screen again, overtype again, the end.
  auto run = RunOnPty({{"TERM", term}}, [](TerminalBackend &backend, const auto &mark) {
    backend.present(WithStatus("OVR", CursorShape::Underline));
    mark();
    backend.present(WithStatus("INS", CursorShape::Block));
    mark();
    backend.present(WithStatus("INS", CursorShape::Block));
    mark();
    backend.present(WithStatus("OVR", CursorShape::Underline));
    mark();
  });
  ASSERT_TRUE(run) << "no pseudo-terminal";
  ASSERT_TRUE(run->started) << "the backend refused " << term;
  ASSERT_EQ(run->steps.size(), 5u);
  const auto &steps = run->steps;
  auto shapes = [&](const std::string &bytes) {
    return Printable(bytes) + "\n  underline " + std::to_string(Count(bytes, underline)) +
           ", block " + std::to_string(Count(bytes, block));
  };
  EXPECT_EQ(Count(steps[0], underline), 1u) << shapes(steps[0]);
  EXPECT_NE(steps[0].find("OVR"), std::string::npos);
  EXPECT_EQ(Count(steps[1], block), 1u) << shapes(steps[1]);
  EXPECT_EQ(Count(steps[1], underline), 0u) << shapes(steps[1]);
  EXPECT_NE(steps[1].find("INS"), std::string::npos) << "the update that shows the change";
  EXPECT_EQ(Count(steps[2], block) + Count(steps[2], underline), 0u) << shapes(steps[2]);
  EXPECT_EQ(Count(steps[3], underline), 1u) << shapes(steps[3]);
  EXPECT_EQ(Count(steps[3], block), 0u) << shapes(steps[3]);

  // The end: the terminal's own shape once, then nothing after the alternate screen is left but
  // the terminal's reset strings.
  const std::string &end = steps[4];
  EXPECT_EQ(Count(end, normal), 1u) << Printable(end);
  EXPECT_EQ(Count(end, underline), 0u) << Printable(end);
  const std::string leave = terminal.string("rmcup");
  ASSERT_FALSE(leave.empty());
  const size_t left = end.find(leave);
  ASSERT_NE(left, std::string::npos) << Printable(end);
  std::string after = end.substr(left + leave.size());
  std::vector<std::string> reset = {normal,
                                    terminal.string("cr"),
                                    terminal.string("rmkx"),
                                    terminal.string("cnorm"),
                                    terminal.string("sgr0"),
                                    terminal.string("op"),
                                    terminal.with("XM", 0)};
  for (const std::string &r : reset)
    for (size_t at; !r.empty() && (at = after.find(r)) != std::string::npos;)
      after.erase(at, r.size());
  EXPECT_EQ(Printable(after), "") << "after leaving the alternate screen: "
                                  << Printable(end.substr(left + leave.size()));
}

// The colours a terminal shows a character in, as the SGR sequences before it set them: a PC
// colour (0 to 15) decoded from a palette number or an RGB value, -1 for the terminal's default.
struct ShownColours {
  int fg = -1, bg = -1;
  bool bold = false, reverse = false;
  bool operator==(const ShownColours &) const = default;
};

std::string Describe(const ShownColours &c) {
  return "fg " + std::to_string(c.fg) + " bg " + std::to_string(c.bg) + (c.bold ? " bold" : "") +
         (c.reverse ? " reverse" : "");
}

int PcOfPalette(int palette) {
  for (int pc = 0; pc < 16; ++pc)
    if (PcToCursesColour(pc) == palette)
      return pc;
  return 100 + palette; // a palette colour no PC colour has
}

int PcOfRgb(uint32_t rgb) {
  for (int pc = 0; pc < 16; ++pc)
    if (PcColourRgb(pc) == rgb)
      return pc;
  return 1000; // an RGB value no PC colour has: #000009 for bright blue, say
}

// One SGR parameter list; an extended colour in either form, "38;2;r;g;b" or "38:2::r:g:b".
void ApplySgr(ShownColours &state, const std::string &params) {
  std::vector<std::vector<int>> p;
  std::stringstream list(params);
  for (std::string item; std::getline(list, item, ';');) {
    std::vector<int> sub;
    std::stringstream parts(item);
    for (std::string part; std::getline(parts, part, ':');)
      sub.push_back(part.empty() ? -1 : std::atoi(part.c_str()));
    p.push_back(sub.empty() ? std::vector<int>{0} : sub);
  }
  if (p.empty())
    p.push_back({0});
  for (size_t i = 0; i < p.size(); ++i) {
    const int v = p[i][0];
    auto extended = [&](int &colour) {
      std::vector<int> args(p[i].begin() + 1, p[i].end());
      for (; args.size() < 5 && i + 1 < p.size() && p[i].size() == 1; ++i)
        args.push_back(p[i + 1][0]);
      if (!args.empty() && args[0] == 5 && args.size() >= 2)
        colour = PcOfPalette(args[1]);
      else if (!args.empty() && args[0] == 2 && args.size() >= 4) {
        const size_t n = args.size(); // the colour space id of the colon form is left out
        colour = PcOfRgb(static_cast<uint32_t>(args[n - 3] << 16 | args[n - 2] << 8 | args[n - 1]));
      }
    };
    if (v == 0)
      state = {};
    else if (v == 1)
      state.bold = true;
    else if (v == 22)
      state.bold = false;
    else if (v == 7)
      state.reverse = true;
    else if (v == 27)
      state.reverse = false;
    else if (v >= 30 && v <= 37)
      state.fg = PcOfPalette(v - 30);
    else if (v >= 90 && v <= 97)
      state.fg = PcOfPalette(v - 90 + 8);
    else if (v == 39)
      state.fg = -1;
    else if (v >= 40 && v <= 47)
      state.bg = PcOfPalette(v - 40);
    else if (v >= 100 && v <= 107)
      state.bg = PcOfPalette(v - 100 + 8);
    else if (v == 49)
      state.bg = -1;
    else if (v == 38)
      extended(state.fg);
    else if (v == 48)
      extended(state.bg);
  }
}

// The colours of every `ch` the bytes write, in order, from the colours `state` set before;
// `state` is left as the bytes leave it.
std::vector<ShownColours> ColoursOf(const std::string &bytes, char ch, ShownColours &state) {
  std::vector<ShownColours> shown;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t end = i + 2;
      while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E))
        ++end;
      if (end < bytes.size() && bytes[end] == 'm')
        ApplySgr(state, bytes.substr(i + 2, end - i - 2));
      i = end;
    } else if (c == 0x1B && i + 1 < bytes.size()) {
      i += (bytes[i + 1] == '(' || bytes[i + 1] == ')') ? 2 : 1;
    } else if (c == ch) {
      shown.push_back(state);
    }
  }
  return shown;
}

struct ColourTerminal {
  const char *name;
  std::map<std::string, std::string> env;
  ColourModel model;
};

void PrintTo(const ColourTerminal &t, std::ostream *os) { *os << t.name; }

// The program's colours: the banner and the desktop (white on black), the main menu's frame
// (light red on black), a button (white on blue), an input field (blue on light grey), a
// disabled item (dark grey on black), a highlight bar (black on cyan).
const uint8_t kProgramColours[] = {Attr(kWhite, kBlack),    Attr(kLightRed, kBlack),
                                   Attr(kWhite, kBlue),     Attr(kBlue, kLightGrey),
                                   Attr(kDarkGrey, kBlack), Attr(kBlack, kCyan)};

ShownColours Expected(uint8_t attr, ColourModel model) {
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  switch (model) {
  case ColourModel::Monochrome:
    return {-1, -1, fg >= kDarkGrey, bg != kBlack};
  case ColourModel::Eight:
    return {fg & 7, bg, fg >= kDarkGrey, false};
  case ColourModel::Sixteen:
  case ColourModel::Direct:
    break;
  }
  return {fg, bg, false, false};
}

class TerminalColours : public ::testing::TestWithParam<ColourTerminal> {};

TEST_P(TerminalColours, ThePcColoursComeOutAsTheTerminalNamesThem) {
  const ColourTerminal &t = GetParam();
  auto env = t.env;
  std::optional<DirectColourTerminfo> made;
  if (env["TERM"] == "xterm-direct" && !Description("xterm-direct").ok()) {
    made.emplace();
    if (!made->ok())
      GTEST_SKIP() << "no terminfo entry for xterm-direct, and tic could not make one";
    env["TERMINFO"] = made->dir();
  } else if (!Description(env["TERM"].c_str()).ok()) {
    GTEST_SKIP() << "this machine has no terminfo entry for " << env["TERM"];
  }
  // One screen in each colour, every cell an X.
  auto run = RunOnPty(env, [](TerminalBackend &backend, const auto &mark) {
    for (uint8_t attr : kProgramColours) {
      Screen s;
      s.clear(attr);
      for (int row = 1; row <= kScreenRows; ++row)
        for (int col = 1; col <= kScreenCols; ++col)
          s.put(col, row, 'X', attr);
      s.cursor.shape = CursorShape::Hidden;
      backend.present(s);
      mark();
    }
  });
  ASSERT_TRUE(run) << "no pseudo-terminal";
  ASSERT_TRUE(run->started) << "the backend refused " << env["TERM"];
  ASSERT_EQ(run->steps.size(), std::size(kProgramColours) + 1);
  ShownColours carried, last;
  for (size_t i = 0; i < std::size(kProgramColours); ++i) {
    const uint8_t attr = kProgramColours[i];
    const auto shown = ColoursOf(run->steps[i], 'X', carried);
    const ShownColours expected = Expected(attr, t.model);
    if (shown.empty()) {
      // Nothing sent: to curses the screen looks the same, so it shows what it showed.
      EXPECT_EQ(Describe(last), Describe(expected)) << "attribute " << int(attr);
      continue;
    }
    ASSERT_EQ(shown.size(), static_cast<size_t>(kScreenCols * kScreenRows))
        << "attribute " << int(attr) << ": " << Printable(run->steps[i]);
    for (const ShownColours &c : shown)
      ASSERT_EQ(Describe(c), Describe(expected))
          << "attribute " << int(attr) << ": " << Printable(run->steps[i].substr(0, 300));
    last = shown.back();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, TerminalColours,
    ::testing::Values(
        ColourTerminal{"xterm_direct", {{"TERM", "xterm-direct"}}, ColourModel::Direct},
        ColourTerminal{"xterm_256color", {{"TERM", "xterm-256color"}}, ColourModel::Sixteen},
        ColourTerminal{"xterm", {{"TERM", "xterm"}}, ColourModel::Eight},
        ColourTerminal{
            "NO_COLOR", {{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, ColourModel::Monochrome}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace cvfb::tui
