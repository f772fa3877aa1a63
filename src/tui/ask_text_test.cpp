/*
 * Drives the text entry with scripted keys and clicks on a headless display and checks the
 * returned text, the drawn cells and the restored screen. Input is queued before each call because
 * AskText returns only when its form has ended. Afterwards two screens are compared: the last one
 * presented still shows the dialog, while the toolkit's own screen is already restored.
 */
#include "tui/ask_text.h"

#include "tui/form_test_support.h"
#include "tui/headless_backend.h"

#include <gtest/gtest.h>

#include <string>

namespace cvfb::tui {
namespace {

constexpr const char *kFromPrompt = "Enter drive/directory to move files from";
constexpr const char *kToPrompt = "Enter drive/directory to move files to";

// Takes a string because the box characters are several bytes long in UTF-8, so the fill
// constructor of std::string cannot repeat them.
std::string Repeated(const std::string &piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i)
    text += piece;
  return text;
}

// The alphabet over and over, so that a slice taken a few places off would not match.
std::string Letters(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += static_cast<char>('a' + i % 26);
  return text;
}

struct AskTextTest : ::testing::Test {
  HeadlessBackend backend;
  Toolkit tk{backend};
  AskTextTest() {
    testing::SetProgramFormLook(tk.look);
    // A shaded background makes cells that the window wrongly touches or fails to restore stand
    // out.
    tk.fill(Rect{}, 176, Attr(kWhite, kBlack));
  }
};

struct GeometryCase {
  const char *name;
  const char *prompt;
  int left, right;
};

class AskTextGeometry : public AskTextTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(AskTextGeometry, WindowPromptFieldAndHelpLine) {
  const GeometryCase &c = GetParam();
  const Screen before = tk.screen();
  backend.key(kKeyEsc);
  EXPECT_EQ(AskText(tk, c.prompt), "");
  const Screen &s = backend.presented();
  const int in = c.left + 1; // screen column of interior column 1
  const int width = c.right - c.left + 1;

  // The six cells besides the repeated line are the two corners, one line cell and the three of
  // the close icon. For the window from 18 to 64 the width is 47, which leaves 41.
  EXPECT_EQ(s.text(8, c.left, c.right), "╔═[■]" + Repeated("═", width - 6) + "╗");
  EXPECT_EQ(s.text(15, c.left, c.right), "╚" + Repeated("═", width - 2) + "╝");
  for (int row = 9; row <= 14; ++row) {
    EXPECT_EQ(s.text(row, c.left, c.left), "║") << row;
    EXPECT_EQ(s.text(row, c.right, c.right), "║") << row;
  }
  EXPECT_EQ(s.attr(c.left, 8), Attr(kRed, kLightGrey));
  EXPECT_EQ(s.attr(c.right, 15), Attr(kRed, kLightGrey));
  EXPECT_EQ(s.attr(c.left + 3, 8), Attr(kBlack, kLightGrey)); // close icon
  // The cells just left of and above the frame must still hold the background.
  EXPECT_EQ(s.cell(c.left - 1, 8), before.cell(c.left - 1, 8));
  EXPECT_EQ(s.cell(c.left, 7), before.cell(c.left, 7));

  EXPECT_EQ(s.text(9, in, c.right - 1), std::string(static_cast<size_t>(width - 2), ' '));
  EXPECT_EQ(s.attr(in, 9), Attr(kBlack, kLightGrey));

  // The prompt starts at interior column 3, which is in + 2, so its last character is at in + 1 +
  // size. With 40 characters and the left border at 18 it runs from 21 to 60.
  const int promptEnd = in + 1 + static_cast<int>(std::string(c.prompt).size());
  EXPECT_EQ(s.text(10, in, promptEnd), std::string("  ") + c.prompt);
  EXPECT_EQ(s.attr(in + 2, 10), Attr(kBlue, kLightGrey));
  EXPECT_EQ(s.attr(promptEnd, 10), Attr(kBlue, kLightGrey));
  EXPECT_EQ(s.attr(in + 1, 10), Attr(kBlack, kLightGrey));

  EXPECT_EQ(s.text(11, in, in + 32), "  " + Repeated("░", 30) + " ");
  EXPECT_EQ(s.attr(in + 2, 11), Attr(kBlue, kLightGrey));
  EXPECT_EQ(s.attr(in + 31, 11), Attr(kBlue, kLightGrey));
  EXPECT_EQ(s.attr(in + 32, 11), Attr(kBlack, kLightGrey));
  EXPECT_EQ(s.cursor, (Cursor{in + 2, 11, CursorShape::Block}));

  EXPECT_EQ(s.text(13, in + 2, in + 38), "[ESC]ape to abort, [ENTER] to accept.");
  EXPECT_EQ(s.attr(in + 2, 13), Attr(kBlack, kLightGrey));
  EXPECT_EQ(s.attr(in + 38, 13), Attr(kBlack, kLightGrey));

  EXPECT_EQ(tk.screen(), before);
}

// Half the prompt length is taken from 38 and added to 44: 40 characters give 18 and 64, 38
// characters give 19 and 63.
INSTANTIATE_TEST_SUITE_P(Prompts, AskTextGeometry,
                         ::testing::Values(GeometryCase{"From", kFromPrompt, 18, 64},
                                           GeometryCase{"To", kToPrompt, 19, 63}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AskTextTest, EnterReturnsTheTypedText) {
  backend.text("C:\\UPLOAD").key(kKeyEnter);
  EXPECT_EQ(AskText(tk, kFromPrompt), "C:\\UPLOAD");
}

TEST_F(AskTextTest, EscReturnsAnEmptyTextEvenAfterTyping) {
  backend.text("C:\\UPLOAD").key(kKeyEsc);
  EXPECT_EQ(AskText(tk, kFromPrompt), "");
}

TEST_F(AskTextTest, EnterOnTheEmptyFieldReturnsAnEmptyText) {
  backend.key(kKeyEnter);
  EXPECT_EQ(AskText(tk, kToPrompt), "");
}

TEST_F(AskTextTest, ClickOnTheCloseIconCancels) {
  // The window's left border is at 18 and the icon's middle cell three columns further, at 21.
  backend.text("abc").click(21, 8);
  EXPECT_EQ(AskText(tk, kFromPrompt), "");
}

// The field is the form's one item, so both keys lead back to it, and the c is added after the
// text already typed.
TEST_F(AskTextTest, TabAndShiftTabKeepTheText) {
  backend.text("ab").keys({kKeyTab, kKeyShiftTab}).text("c").key(kKeyEnter);
  EXPECT_EQ(AskText(tk, kFromPrompt), "abc");
}

TEST_F(AskTextTest, LongTextScrollsSidewaysToShowItsEnd) {
  const std::string typed = Letters(35);
  backend.text(typed).key(kKeyEnter);
  EXPECT_EQ(AskText(tk, kFromPrompt), typed);
  // The field covers screen columns 21 to 50; the cursor cell after the text is the last one.
  const Screen &s = backend.presented();
  // One of the 30 columns is kept for the cursor, so 29 characters show: of 35 typed, the first
  // six have scrolled out.
  EXPECT_EQ(s.text(11, 21, 50), typed.substr(6) + "░");
  EXPECT_EQ(s.cursor.col, 50);
}

TEST_F(AskTextTest, FieldHoldsAtMostAHundredCharacters) {
  const std::string typed = Letters(105);
  backend.text(typed).key(kKeyEnter);
  // The last five of the 105 letters are dropped. The view ends with characters 71 to 99, counted
  // from 0, and the cursor cell.
  EXPECT_EQ(AskText(tk, kFromPrompt), typed.substr(0, kAskTextMaxLength));
  const Screen &s = backend.presented();
  EXPECT_EQ(s.text(11, 21, 50), typed.substr(71, 29) + "░");
}

TEST_F(AskTextTest, FullFieldKeepsItsTextAndStillEdits) {
  // The full field passes the focus on to itself: the text stays and editing goes on at the end.
  const std::string typed = Letters(100);
  // Backspace leaves 99 characters, X fills the field again and Y finds no room.
  backend.text(typed).keys({kKeyBackspace}).text("XY").key(kKeyEnter);
  EXPECT_EQ(AskText(tk, kFromPrompt), typed.substr(0, 99) + "X");
}

TEST_F(AskTextTest, StartsInOvertypeAndInsTogglesInsert) {
  // In overtype X replaces the a, giving "Xbc"; after Ins the Y is inserted before the b, giving
  // "XYbc".
  backend.text("abc").key(kKeyHome).text("X").key(kKeyIns).text("Y").key(kKeyEnter);
  EXPECT_EQ(AskText(tk, kFromPrompt), "XYbc");
  EXPECT_EQ(backend.presented().cursor.shape, CursorShape::Underline);
}

TEST(AskTextRect, KeepsTheFieldInsideAndTheWindowOnTheScreen) {
  struct Case {
    int promptLength;
    Rect rect;
  };
  // Halving rounds down, so 39 gives the same window as 38. Length 0 is raised to a half of 15,
  // columns 23 to 59; 72 reaches the greatest half, 36, and 200 is held there.
  const Case cases[] = {
      {40, {18, 8, 64, 15}}, {38, {19, 8, 63, 15}}, {39, {19, 8, 63, 15}},
      {0, {23, 8, 59, 15}},  {72, {2, 8, 80, 15}},  {200, {2, 8, 80, 15}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(AskTextRect(c.promptLength), c.rect) << c.promptLength;
}

TEST_F(AskTextTest, OverlongPromptIsCutAtTheBorder) {
  const std::string prompt = Letters(90);
  const Screen before = tk.screen();
  backend.text("x").key(kKeyEnter);
  EXPECT_EQ(AskText(tk, prompt), "x");
  const Screen &s = backend.presented();
  // The widest window starts at column 2, so the prompt starts at 5 and has 75 cells up to 79,
  // just before the border.
  EXPECT_EQ(s.text(10, 5, 79), prompt.substr(0, 75));
  EXPECT_EQ(s.text(10, 80, 80), "║");
  EXPECT_EQ(tk.screen(), before);
}

} // namespace
} // namespace cvfb::tui
