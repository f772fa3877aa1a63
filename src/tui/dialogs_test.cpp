/*
 * Runs the shared dialogs on a headless display and checks their layout, colours, answers and
 * clean-up. The error box and the question block until answered, so their events are queued first
 * and their look is read from the last screen presented. The work window returns at once and stays
 * open, so it is checked on the toolkit's live screen. Most clean-up checks compare a copy of the
 * screen taken beforehand with the one left afterwards.
 */
#include "tui/dialogs.h"
#include "tui/headless_backend.h"
#include "tui/toolkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cvfb::tui {
namespace {

constexpr uint8_t kWhiteOnBlack = Attr(kWhite, kBlack);
constexpr uint8_t kFocus = Attr(kWhite, kBlue);
constexpr uint8_t kUnfocused = Attr(kBlack, kCyan);

// Works on strings, since one box character is several bytes in UTF-8.
std::string Repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

struct DialogTest : ::testing::Test {
  HeadlessBackend backend;
  Toolkit tk{backend};

  void SetUp() override {
    // The shading and the line of text in row 25 give the restore checks something to lose.
    tk.fill(Rect{}, 176, kWhiteOnBlack);
    tk.writeAt(1, 25, kWhiteOnBlack, "Current Base : Uploads");
  }
};

// ---------------------------------------------------------------------------------------------
// ShowErrorBox

TEST_F(DialogTest, ErrorBoxGeometryAndColours) {
  backend.key(kKeyEnter);
  ShowErrorBox(tk, "ERROR", "There are no active file areas");
  const Screen &s = backend.presented();
  // The 30-character message and two borders make 32 columns, centred at 24 to 55. Reading from 23
  // to 56 takes in one background cell on each side, which must stay untouched.
  EXPECT_EQ(s.text(9, 23, 56), "░┌─[■]" + Repeat("─", 7) + " ERROR " + Repeat("─", 12) + "┐░");
  EXPECT_EQ(s.text(10, 24, 55), "│" + std::string(30, ' ') + "│");
  EXPECT_EQ(s.text(11, 24, 55), "│There are no active file areas│");
  EXPECT_EQ(s.text(12, 24, 55), "│" + std::string(30, ' ') + "│");
  // OK at interior column (32 - 8) div 2 = 12, that is screen column 36.
  EXPECT_EQ(s.text(13, 24, 55), "│" + std::string(11, ' ') + "  OK  " + std::string(13, ' ') + "│");
  EXPECT_EQ(s.text(14, 24, 55), "│" + std::string(30, ' ') + "│");
  EXPECT_EQ(s.text(15, 24, 55), "└" + Repeat("─", 30) + "┘");
  for (int col = 24; col <= 55; ++col) {
    EXPECT_EQ(s.attr(col, 9), kWhiteOnBlack) << col;
    EXPECT_EQ(s.attr(col, 11), kWhiteOnBlack) << col;
    EXPECT_EQ(s.attr(col, 15), kWhiteOnBlack) << col;
  }
  // The focus colour covers the six cells of the button text, blanks included, and ends exactly
  // there: columns 35 and 42 keep the window's colour.
  for (int col = 36; col <= 41; ++col)
    EXPECT_EQ(s.attr(col, 13), kFocus) << col;
  EXPECT_EQ(s.attr(35, 13), kWhiteOnBlack);
  EXPECT_EQ(s.attr(42, 13), kWhiteOnBlack);
}

struct ErrorBoxEnd {
  const char *name;
  std::vector<InputEvent> events;
};

class ErrorBoxEnds : public DialogTest, public ::testing::WithParamInterface<ErrorBoxEnd> {};

TEST_P(ErrorBoxEnds, ClosesAndRestoresTheScreen) {
  const Screen before = tk.screen();
  // The whole script is queued before the box opens, because the call does not return until the
  // box is answered.
  for (const InputEvent &e : GetParam().events)
    e.kind == InputEvent::Kind::Key ? backend.key(e.key) : backend.click(e.col, e.row);
  ShowErrorBox(tk, "ERROR", "There are no active file areas");
  // An empty queue proves that the box stayed open until the last event; had an earlier one closed
  // it, the rest would still be waiting.
  EXPECT_EQ(backend.remaining(), 0u);
  EXPECT_EQ(tk.screen(), before);
}

// OK covers columns 36 to 41 of row 13, so a click at 38 hits and one at 35 just misses. The close
// icon is three columns right of the border at 24, at 27.
INSTANTIATE_TEST_SUITE_P(
    ErrorBox, ErrorBoxEnds,
    ::testing::Values(ErrorBoxEnd{"Enter", {InputEvent::KeyPress(kKeyEnter)}},
                      ErrorBoxEnd{"UpperO", {InputEvent::KeyPress('O')}},
                      ErrorBoxEnd{"LowerO", {InputEvent::KeyPress('o')}},
                      ErrorBoxEnd{"Esc", {InputEvent::KeyPress(kKeyEsc)}},
                      ErrorBoxEnd{"ClickOnOk", {InputEvent::Click(38, 13)}},
                      ErrorBoxEnd{"ClickOnCloseIcon", {InputEvent::Click(27, 9)}},
                      ErrorBoxEnd{"OtherKeysAndClicksFirst",
                                  {InputEvent::KeyPress('x'), InputEvent::KeyPress(kKeyF10),
                                   InputEvent::Click(35, 13), InputEvent::Click(30, 11),
                                   InputEvent::KeyPress(kKeyEnter)}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DialogTest, ErrorBoxIgnoresOtherLetters) {
  backend.keys({'x', 'K', kKeySpace});
  // The exception means that the box asked for more input after the script ran out, so none of the
  // three keys closed it.
  EXPECT_THROW(ShowErrorBox(tk, "ERROR", "There are no active file areas"), ScriptExhausted);
}

// ---------------------------------------------------------------------------------------------
// AskYesNo

TEST_F(DialogTest, YesNoGeometryAndColours) {
  backend.key(kKeyEnter);
  AskYesNo(tk, "Erase original copies ?");
  const Screen &s = backend.presented();
  // The question has 23 characters, 25 with its blanks and 27 with the borders, so the window
  // spans columns 26 to 52. The title is empty and the top line runs on unbroken after the icon.
  EXPECT_EQ(s.text(9, 25, 53), "░┌─[■]" + Repeat("─", 21) + "┐░");
  EXPECT_EQ(s.text(11, 26, 52), "│ Erase original copies ? │");
  // Yes at interior column 4 (screen 30), No at interior column 15 (screen 41).
  EXPECT_EQ(s.text(13, 26, 52), "│   "
                                "  Yes  "
                                "    "
                                "  No   "
                                "    │");
  EXPECT_EQ(s.text(15, 26, 52), "└" + Repeat("─", 25) + "┘");
  const uint8_t border = Attr(kRed, kLightGrey);
  const uint8_t body = Attr(kBlack, kLightGrey);
  EXPECT_EQ(s.attr(26, 9), border);
  EXPECT_EQ(s.attr(52, 15), border);
  EXPECT_EQ(s.attr(26, 12), border);
  EXPECT_EQ(s.attr(29, 9), body); // close icon
  EXPECT_EQ(s.attr(27, 11), body);
  EXPECT_EQ(s.attr(29, 13), body);
  // The loops include the letters marked as hot, which here have the same colour as the rest of
  // their button.
  for (int col = 30; col <= 36; ++col)
    EXPECT_EQ(s.attr(col, 13), kFocus) << col;
  for (int col = 41; col <= 47; ++col)
    EXPECT_EQ(s.attr(col, 13), kUnfocused) << col;
  EXPECT_EQ(s.attr(48, 13), body);
}

TEST_F(DialogTest, TabMovesTheFocusToNo) {
  // Esc is there just to end the call; the last screen presented before it shows the focus on No.
  backend.keys({kKeyTab, kKeyEsc});
  AskYesNo(tk, "Erase original copies ?");
  const Screen &s = backend.presented();
  EXPECT_EQ(s.attr(30, 13), kUnfocused);
  EXPECT_EQ(s.attr(41, 13), kFocus);
}

struct YesNoCase {
  const char *name;
  std::vector<InputEvent> events;
  int expected;
};

class YesNoAnswers : public DialogTest, public ::testing::WithParamInterface<YesNoCase> {};

TEST_P(YesNoAnswers, GiveTheExpectedResultAndRestoreTheScreen) {
  const Screen before = tk.screen();
  for (const InputEvent &e : GetParam().events)
    e.kind == InputEvent::Kind::Key ? backend.key(e.key) : backend.click(e.col, e.row);
  EXPECT_EQ(AskYesNo(tk, "Erase original copies ?"), GetParam().expected);
  EXPECT_EQ(backend.remaining(), 0u);
  EXPECT_EQ(tk.screen(), before);
}

InputEvent K(Key k) { return InputEvent::KeyPress(k); }

// Yes has no usable letter key and No answers to C, so Y and N must leave the box open for the
// Enter that follows. Yes covers columns 30 to 36 and No 41 to 47: the click at 38 falls in the
// gap, and the one at 33 is in Yes's columns but on the question's row. The click on Yes comes
// after a Tab, so the answer cannot come from the focus.
INSTANTIATE_TEST_SUITE_P(
    YesNo, YesNoAnswers,
    ::testing::Values(
        YesNoCase{"EnterAtOnceIsYes", {K(kKeyEnter)}, ResultAccepted},
        YesNoCase{"EscIsNo", {K(kKeyEsc)}, ResultCancelled},
        YesNoCase{"TabThenEnterIsNo", {K(kKeyTab), K(kKeyEnter)}, ResultCancelled},
        YesNoCase{"TabWrapsBackToYes", {K(kKeyTab), K(kKeyTab), K(kKeyEnter)}, ResultAccepted},
        YesNoCase{"ShiftTabMovesBack", {K(kKeyTab), K(kKeyShiftTab), K(kKeyEnter)}, ResultAccepted},
        YesNoCase{"ShiftTabWrapsToNo", {K(kKeyShiftTab), K(kKeyEnter)}, ResultCancelled},
        YesNoCase{"YAndNDoNothing", {K('Y'), K('y'), K('N'), K('n'), K(kKeyEnter)}, ResultAccepted},
        YesNoCase{"LowerCIsNo", {K('c')}, ResultCancelled},
        YesNoCase{"UpperCIsNo", {K('C')}, ResultCancelled},
        YesNoCase{"F10IsYes", {K(kKeyF10)}, ResultAccepted},
        YesNoCase{"F10IsYesWhateverHasTheFocus", {K(kKeyTab), K(kKeyF10)}, ResultAccepted},
        YesNoCase{"ClickOnNo", {InputEvent::Click(44, 13)}, ResultCancelled},
        YesNoCase{"ClickOnYes", {K(kKeyTab), InputEvent::Click(30, 13)}, ResultAccepted},
        YesNoCase{"ClickOnCloseIcon", {InputEvent::Click(29, 9)}, ResultCancelled},
        YesNoCase{"ClickBetweenButtonsDoesNothing",
                  {InputEvent::Click(38, 13), InputEvent::Click(33, 11), K(kKeyEnter)},
                  ResultAccepted}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The work window

TEST_F(DialogTest, HoldWindowGeometryColoursAndConsole) {
  OpenHoldWindow(tk);
  ASSERT_TRUE(tk.holdWindow);
  // A reference, not a copy, so the checks further down see what the console has written in the
  // meantime.
  const Screen &s = tk.screen();
  // Both lengths are in bytes, so the cut falls on the end of a whole UTF-8 character.
  EXPECT_EQ(s.text(8, 10, 70).substr(0, std::string("┌─[■]─").size()), "┌─[■]─");
  EXPECT_EQ(s.text(12, 10, 70), "└" + Repeat("─", 59) + "┘");
  const uint8_t border = Attr(kBlack, kLightGrey);
  const uint8_t body = Attr(kRed, kLightGrey);
  EXPECT_EQ(s.attr(10, 8), border);
  EXPECT_EQ(s.attr(70, 12), border);
  EXPECT_EQ(s.attr(10, 10), border);
  for (int row = 9; row <= 11; ++row) {
    EXPECT_EQ(s.text(row, 11, 69), std::string(59, ' ')) << row;
    for (int col = 11; col <= 69; ++col)
      EXPECT_EQ(s.attr(col, row), body) << col << "," << row;
  }

  tk.console().writeLine("Please hold...");
  tk.console().write("Copying DEMO.ZIP ...");
  EXPECT_EQ(s.text(9, 11, 24), "Please hold...");
  EXPECT_EQ(s.text(10, 11, 30), "Copying DEMO.ZIP ...");
  // Console text is blue, while cells not yet written keep the window's red: the 14 characters end
  // at column 24, and 25 still has the body colour.
  EXPECT_EQ(s.attr(11, 9), Attr(kBlue, kLightGrey));
  EXPECT_EQ(s.attr(25, 9), body);
  EXPECT_EQ(tk.console().area(), (Rect{11, 9, 69, 11}));
}

// Ten lines in an area of three rows must not spill over: the bottom border and the background
// above the window are checked after the last one.
TEST_F(DialogTest, HoldWindowConsoleStaysInsideItsThreeRows) {
  OpenHoldWindow(tk);
  for (int i = 0; i < 10; ++i)
    tk.console().writeLine("Copying FILE" + std::to_string(i) + ".ZIP ...");
  EXPECT_EQ(tk.screen().text(12, 10, 11), "└─");
  EXPECT_EQ(tk.screen().text(7, 11, 15), "░░░░░");
}

TEST_F(DialogTest, CloseHoldWindowRestoresEverything) {
  // The colour and position are set to unusual values first, so that putting the old state back
  // can be told from a reset to defaults.
  tk.console().setAttr(Attr(kGreen, kBlack));
  tk.console().gotoXY(5, 7);
  const Screen before = tk.screen();
  OpenHoldWindow(tk);
  tk.console().writeLine("Please hold...");
  CloseHoldWindow(tk);
  EXPECT_EQ(tk.screen(), before);
  EXPECT_FALSE(tk.holdWindow);
  EXPECT_EQ(tk.console().area(), Rect{});
  EXPECT_EQ(tk.console().whereX(), 5);
  EXPECT_EQ(tk.console().whereY(), 7);
  EXPECT_EQ(tk.console().attr(), Attr(kGreen, kBlack));
}

TEST_F(DialogTest, HoldWindowIsOpenedOnlyOnceAndClosingTwiceIsHarmless) {
  const Screen before = tk.screen();
  OpenHoldWindow(tk);
  tk.console().writeLine("Please hold...");
  // The same pointer and the surviving text show that the second call neither replaced nor redrew
  // the window. The second close finds no window and returns.
  Window *first = tk.holdWindow.get();
  OpenHoldWindow(tk);
  EXPECT_EQ(tk.holdWindow.get(), first);
  EXPECT_EQ(tk.screen().text(9, 11, 24), "Please hold...");
  CloseHoldWindow(tk);
  CloseHoldWindow(tk);
  EXPECT_EQ(tk.screen(), before);
}

// ---------------------------------------------------------------------------------------------
// Cursor and keyboard helpers

TEST_F(DialogTest, SetNormalCursorGivesTheUnderline) {
  // Hiding the cursor first makes sure that the underline comes from the call and not from the
  // initial state.
  tk.setCursorShape(CursorShape::Hidden);
  SetNormalCursor(tk);
  EXPECT_EQ(tk.screen().cursor.shape, CursorShape::Underline);
}

TEST_F(DialogTest, FlushKeyboardDiscardsWaitingKeysAndReturnsWhenNone) {
  FlushKeyboard(tk); // nothing waiting: returns without waiting for a key
  // An extended key stands between two plain ones, so the flush has to go past it to empty the
  // queue.
  backend.keys({'a', kKeyF10, 'b'});
  FlushKeyboard(tk);
  EXPECT_FALSE(tk.keyPressed());
  EXPECT_EQ(backend.remaining(), 0u);
}

} // namespace
} // namespace cvfb::tui
