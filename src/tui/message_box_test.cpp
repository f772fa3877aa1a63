/*
 * Checks the size, placing and input handling of the boxes against a headless backend. Layout
 * tests ask the box for its numbers without showing it. The others queue their keys first and then
 * call run(), which takes them from the queue and returns; what was presented can be examined
 * afterwards.
 */
#include "tui/headless_backend.h"
#include "tui/message_box.h"
#include "tui/results.h"
#include "tui/toolkit.h"

#include <gtest/gtest.h>

#include <string>

namespace cvfb::tui {
namespace {

struct MessageBoxTest : ::testing::Test {
  HeadlessBackend backend;
  // Declared after the backend because members are built in order and the toolkit is given the
  // backend.
  Toolkit tk{backend};

  MessageBox box(BoxKind kind, std::string title = "") {
    return MessageBox(tk, kind, std::move(title), BorderStyle::Single, tk.look.window);
  }
};

TEST_F(MessageBoxTest, MessageBoxIsAtLeastTheTitlePlusTenWide) {
  MessageBox b = box(BoxKind::Message, " A rather long title ");
  b.addLine("short");
  EXPECT_EQ(b.interiorWidth(), 21 + 10);
  // The window is 33 by 5 with its border: x1 = (80 - 33) / 2 = 23 and y1 = (25 - 5) / 2 = 10.
  EXPECT_EQ(b.rect(), (Rect{23, 10, 55, 14}));
}

TEST_F(MessageBoxTest, LoneButtonCountsItsMarksInTheWidth) {
  MessageBox b = box(BoxKind::Message);
  b.addLine("Hi");
  // "  ~O~K  " is 8 long with its marks: 8 + 4 columns, the button at (14 - 8) div 2.
  EXPECT_EQ(b.interiorWidth(), 12);
  EXPECT_EQ(b.buttonColumn(0), 3);
}

TEST_F(MessageBoxTest, PromptBoxIgnoresTheTitleAndCountsItsButtons) {
  MessageBox b = box(BoxKind::Prompt, " A rather long title ");
  b.setButtons({{"~1~", 1, '1'}, {"~2~", 2, '2'}, {"~3~", 3, '3'}});
  // Three buttons one column wide need 3 + 4 = 7 columns, so the minimum of 10 decides.
  EXPECT_EQ(b.interiorWidth(), 10);
  b.setButtons({{" ~F~irst ", 1, 'F'}, {" ~S~econd ", 2, 'S'}, {" ~T~hird ", 3, 'T'}});
  // Visible widths 7 + 8 + 7, one column between each and at the ends.
  EXPECT_EQ(b.interiorWidth(), 22 + 4);
}

TEST_F(MessageBoxTest, ButtonsAreSpreadWithEqualGaps) {
  MessageBox b = box(BoxKind::Prompt);
  b.addLine(std::string(40, 'x'));
  b.setButtons({{" ~F~irst ", 1, 'F'}, {" ~S~econd ", 2, 'S'}, {" ~T~hird ", 3, 'T'}});
  // Window 42 wide: gap (42 - 22) div 4 = 5.
  EXPECT_EQ(b.buttonColumn(0), 5);
  EXPECT_EQ(b.buttonColumn(1), 10 + 7);
  EXPECT_EQ(b.buttonColumn(2), 15 + 15);
  EXPECT_EQ(b.buttonRow(), 2);
}

TEST_F(MessageBoxTest, OverlongLinesAndManyLinesStillFitTheScreen) {
  MessageBox b = box(BoxKind::Message, " T ");
  for (int i = 0; i < 40; ++i)
    b.addLine(std::string(200, 'x'));
  const Rect r = b.rect();
  EXPECT_GE(r.x1, 1);
  EXPECT_LE(r.x2, kScreenCols);
  EXPECT_GE(r.y1, 1);
  EXPECT_LE(r.y2, kScreenRows);
  backend.key(kKeyEnter);
  EXPECT_EQ(b.run(), ResultAccepted);
  // The text is cut at the border, which stays intact.
  EXPECT_EQ(backend.presented().cell(r.x2, r.y1 + 1).ch, 179);
}

TEST_F(MessageBoxTest, HotKeysWorkInEitherCase) {
  for (Key k : {'s', 'S'}) {
    MessageBox b = box(BoxKind::Prompt);
    // Results 7 and 8 differ from the accepted and cancelled values, so 8 can come only from the
    // second button.
    b.setButtons({{" ~F~irst ", 7, 'F'}, {" ~S~econd ", 8, 'S'}});
    backend.key(k);
    EXPECT_EQ(b.run(), 8) << k;
  }
}

TEST_F(MessageBoxTest, FinishKeyEndsOnlyAPromptBox) {
  MessageBox prompt = box(BoxKind::Prompt);
  backend.key(kKeyF10);
  EXPECT_EQ(prompt.run(), ResultAccepted);

  MessageBox message = box(BoxKind::Message);
  backend.keys({kKeyF10, kKeyEsc});
  EXPECT_EQ(message.run(), ResultCancelled);
  // Nothing left in the queue shows that the message box read F10 and went on waiting for Esc.
  EXPECT_EQ(backend.remaining(), 0u);
}

TEST_F(MessageBoxTest, TheSharedFormKeysMoveTheFocus) {
  tk.look.formKeys.next = kKeyRight;
  MessageBox b = box(BoxKind::Prompt);
  // If Tab still moved the focus, Right would bring it back to the first button and Enter would
  // accept.
  backend.keys({kKeyTab, kKeyRight, kKeyEnter});
  EXPECT_EQ(b.run(), ResultCancelled);
}

TEST_F(MessageBoxTest, LinesStartAtTheFirstInteriorColumnInTheBodyColour) {
  // Blue occurs in one attribute only, so finding it under the text shows which colour was used.
  const WindowColours colours{Attr(kRed, kLightGrey), Attr(kBlue, kLightGrey),
                              Attr(kBlack, kLightGrey), Attr(kBlack, kLightGrey)};
  MessageBox b(tk, BoxKind::Message, " T ", BorderStyle::Single, colours);
  b.addLine("ab");
  backend.key(kKeyEsc);
  b.run();
  const Rect r = b.rect();
  EXPECT_EQ(backend.presented().text(r.y1 + 1, r.x1, r.x1 + 3), "│ab ");
  EXPECT_EQ(backend.presented().attr(r.x1 + 1, r.y1 + 1), Attr(kBlue, kLightGrey));
  EXPECT_EQ(backend.presented().cursor.shape, CursorShape::Hidden);
  // The last presented screen still holds the box with its hidden cursor, while the toolkit's own
  // screen has its earlier cursor back.
  EXPECT_EQ(tk.screen().cursor.shape, CursorShape::Underline);
}

} // namespace
} // namespace cvfb::tui
