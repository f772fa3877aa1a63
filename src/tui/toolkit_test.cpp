/*
 * Exercises the text-mode toolkit on a headless backend, so what is drawn and typed can be checked
 * without a terminal. The drawing tests write through the fixture's toolkit and read cells back
 * from its screen; the key tests work on keys queued in the backend. A Rect is left, top, right,
 * bottom, all inclusive. text() takes the row and then the first and last column, while attr() and
 * cell() take the column first.
 */
#include "tui/headless_backend.h"
#include "tui/toolkit.h"

#include <gtest/gtest.h>

namespace cvfb::tui {
namespace {

// Member order matters: tk is constructed from backend, so backend must be declared first, and it
// is then also destroyed last.
struct ToolkitTest : ::testing::Test {
  HeadlessBackend backend;
  Toolkit tk{backend};
};

TEST_F(ToolkitTest, WindowFrameTitleIconAndShadow) {
  tk.fill(Rect{}, 176, Attr(kWhite, kBlack));
  Window w(tk, Rect{10, 5, 70, 21}, BorderStyle::Double,
           {Attr(kRed, kLightGrey), Attr(kBlack, kLightGrey), Attr(kBlack, kLightGrey),
            Attr(kBlack, kLightGrey)},
           "T");
  w.draw();
  const Screen &s = tk.screen();
  EXPECT_EQ(s.text(5, 10, 16), "╔═[■]══");
  EXPECT_EQ(s.attr(12, 5), Attr(kRed, kLightGrey));
  EXPECT_EQ(s.attr(13, 5), Attr(kBlack, kLightGrey));
  // (10 + 70) / 2 = 40, so a one-letter title lands in the middle column.
  EXPECT_EQ(s.text(5, 40, 40), "T");
  EXPECT_EQ(s.text(21, 10, 12), "╚══");
  // The shadow recolours what lies beneath and keeps its characters.
  EXPECT_EQ(s.cell(72, 22), (Cell{176, Attr(kLightGrey, kBlack)}));
  // The shadow is offset two columns right and one row down: under the window it starts at column
  // 10 + 2 = 12, beside it at row 5 + 1 = 6.
  EXPECT_EQ(s.cell(12, 22), (Cell{176, Attr(kLightGrey, kBlack)}));
  EXPECT_EQ(s.cell(11, 22), (Cell{176, Attr(kWhite, kBlack)}));
  EXPECT_EQ(s.cell(71, 6), (Cell{176, Attr(kLightGrey, kBlack)}));
  EXPECT_EQ(s.cell(71, 5), (Cell{176, Attr(kWhite, kBlack)}));
  EXPECT_TRUE(w.closeIconAt(13, 5));
  EXPECT_FALSE(w.closeIconAt(15, 5));
}

TEST_F(ToolkitTest, TitleNeverCoversTheCloseIcon) {
  Window w(tk, Rect{28, 5, 57, 19}, BorderStyle::Single, tk.look.window, "[ESC] to abort switch");
  w.draw();
  // Centring 21 characters in 30 columns would start at column 32, where the icon's closing
  // bracket stands, so the title moves to 33.
  EXPECT_EQ(tk.screen().text(5, 28, 57), "┌─[■][ESC] to abort switch───┐");
  Window tiny(tk, Rect{1, 1, 10, 3}, BorderStyle::Single, tk.look.window, "a long title");
  tiny.draw();
  // The icon ends at column 5 and the corner is at 10, which leaves four columns for the title.
  EXPECT_EQ(tk.screen().text(1, 1, 10), "┌─[■]a lo┐");
}

TEST_F(ToolkitTest, RemovingWindowsRestoresScreenCursorAndConsole) {
  tk.writeAt(1, 1, Attr(kYellow, kBlue), "beneath");
  tk.console().setAttr(Attr(kGreen, kBlack));
  tk.console().gotoXY(7, 9);
  tk.setCursorShape(CursorShape::Hidden);
  const Screen before = tk.screen();

  Window outer(tk, Rect{1, 1, 40, 10}, BorderStyle::Single, tk.look.window);
  outer.draw();
  tk.console().writeLine("inside");
  Window inner(tk, Rect{5, 3, 60, 20}, BorderStyle::Double, tk.look.window);
  inner.draw();
  tk.setCursorShape(CursorShape::Block);
  // The windows overlap and go newest first, the reverse of the order they were drawn in.
  inner.remove();
  outer.remove();

  EXPECT_EQ(tk.screen(), before);
  EXPECT_EQ(tk.console().whereX(), 7);
  EXPECT_EQ(tk.console().whereY(), 9);
  EXPECT_EQ(tk.console().attr(), Attr(kGreen, kBlack));
}

TEST_F(ToolkitTest, ConsoleScrollsInsideTheTopWindow) {
  // Rows 9 to 11 are the interior, so four ended lines scroll twice and push out "one" and "two".
  Window w(tk, Rect{10, 8, 70, 12}, BorderStyle::Single, tk.look.window);
  w.setShadow(false);
  w.draw();
  Console &con = tk.console();
  con.setAttr(Attr(kBlue, kLightGrey));
  for (const char *line : {"one", "two", "three", "four"})
    con.writeLine(line);
  // Ending a line on the last row scrolls at once, as the console always has, so the cursor
  // waits on a fresh blank row.
  EXPECT_EQ(tk.screen().text(9, 11, 15), "three");
  EXPECT_EQ(tk.screen().text(10, 11, 15), "four ");
  EXPECT_EQ(tk.screen().text(11, 11, 15), "     ");
  EXPECT_EQ(tk.screen().attr(11, 11), Attr(kBlue, kLightGrey));
  // The border below the interior is untouched by the scroll.
  EXPECT_EQ(tk.screen().text(12, 10, 11), "└─");
  EXPECT_EQ(tk.screen().cursor.row, 11);
  EXPECT_EQ(tk.screen().cursor.col, 11);
}

TEST_F(ToolkitTest, ConsoleBackspaceBlankBackspaceErasesTheLastCharacter) {
  Console &con = tk.console();
  con.gotoXY(15, 3);
  con.write("ab");
  // Backspace only moves the cursor: from 17 to 16, the blank overwrites the b, then back to 16.
  con.write("\b \b");
  EXPECT_EQ(tk.screen().text(3, 15, 17), "a  ");
  EXPECT_EQ(con.whereX(), 16);
}

TEST_F(ToolkitTest, HotKeyTextAndCentredText) {
  tk.writeHot(3, 2, Attr(kWhite, kBlack), Attr(kRed, kLightGrey), " ~Q~uit");
  EXPECT_EQ(tk.screen().text(2, 3, 7), " Quit");
  EXPECT_EQ(tk.screen().attr(4, 2), Attr(kRed, kLightGrey));
  EXPECT_EQ(tk.screen().attr(5, 2), Attr(kWhite, kBlack));
  EXPECT_EQ(Toolkit::HotLength(" ~C~hange working file base       "), 32);
  tk.writeCentred(5, Attr(kLightBlue, kBlack),
                  "Mark multiple files with [SPACE BAR], or single file with [ENTER]");
  EXPECT_EQ(tk.screen().text(5, 6, 7), " M");
  EXPECT_EQ(tk.screen().text(5, 71, 72), "] ");
}

TEST_F(ToolkitTest, ReadKeySplitsExtendedKeysAndFlushDropsBothCodes) {
  // An extended key reads as 0 followed by its scan code, 75 for Left.
  backend.keys({'a', kKeyLeft, kKeyAltE, 'z'});
  EXPECT_EQ(tk.readKey(), 'a');
  EXPECT_EQ(tk.readKey(), 0);
  EXPECT_EQ(tk.readKey(), 75);
  EXPECT_TRUE(tk.keyPressed());
  EXPECT_EQ(tk.readKey(), 0);
  tk.flushKeyboard(); // the scan code of Alt-E and the waiting 'z' go
  EXPECT_FALSE(tk.keyPressed());
  EXPECT_THROW(tk.readKey(), ScriptExhausted);
}

TEST_F(ToolkitTest, FlushWithNothingWaitingReturnsAtOnce) {
  // Reading here would throw ScriptExhausted, so the flush must look before it reads.
  tk.flushKeyboard();
  EXPECT_FALSE(tk.keyPressed());
}

} // namespace
} // namespace cvfb::tui
