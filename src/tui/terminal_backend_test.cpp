#include "tui/terminal_backend.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace cvfb::tui
