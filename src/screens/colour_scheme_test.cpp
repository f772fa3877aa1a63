/*
 * Runs ApplyColourScheme on a headless toolkit and checks what it leaves on the screen, in the
 * shared look and in the monochrome flag. The look is set to other values beforehand where a
 * skipped assignment has to show. Two tests then draw a window and the main menu with the result.
 * The monochrome look has to be assigned before the scheme, which replaces its colours but leaves
 * its pointers.
 */
#include "screens/colour_scheme.h"
#include "screens/main_menu.h"
#include "tui/headless_backend.h"
#include "tui/menu.h"
#include "tui/toolkit.h"

#include <gtest/gtest.h>

namespace cvfb::screens {
namespace {

using tui::Attr;

constexpr uint8_t kWhiteOnBlack = Attr(tui::kWhite, tui::kBlack);

// A look with every value unlike the scheme's, to see each one set.
tui::Look ScrambledLook() {
  tui::Look look = tui::Look::MonochromeDefaults();
  const uint8_t odd = Attr(tui::kYellow, tui::kMagenta);
  look.window = {odd, odd, odd, odd};
  look.menu = {odd, odd, odd, odd, odd, odd, odd, odd};
  look.buttons = look.lists = {odd, odd, odd, odd};
  look.fieldNormal = look.fieldEdit = odd;
  look.fillChar = '.';
  look.eraseOnFirstKey = look.moveOnWhenFull = false;
  // None of these is a key the scheme is expected to set: F10, Tab, Shift+Tab and Esc.
  look.formKeys = {tui::kKeyEnter, tui::kKeyDown, tui::kKeyUp, tui::kKeyF1};
  // The scheme has to leave this flag as it finds it, so the test expects false again and not a
  // value of the scheme.
  look.pointers = false;
  return look;
}

TEST(ColourScheme, ClearsTheScreenAndRecoloursTheStatusRow) {
  tui::HeadlessBackend backend;
  tui::Toolkit tk{backend};
  // Letters in odd colours make a cell that was not cleared differ in both character and
  // attribute.
  tk.fill(tui::Rect{}, 'x', Attr(tui::kGreen, tui::kRed));
  ApplyColourScheme(tk);
  for (int col = 1; col <= tui::kScreenCols; ++col) {
    // Row 25 is cleared like the others and recoloured afterwards. The order matters, since a
    // later clear would put light grey back; row 24 shows that the recolouring stops at one row.
    EXPECT_EQ(tk.screen().cell(col, 25), (tui::Cell{' ', kWhiteOnBlack})) << col;
    EXPECT_EQ(tk.screen().cell(col, 24), (tui::Cell{' ', Attr(tui::kLightGrey, tui::kBlack)}))
        << col;
  }
}

TEST(ColourScheme, SetsEveryColourFieldOptionAndFormKey) {
  tui::HeadlessBackend backend;
  tui::Toolkit tk{backend};
  tk.look = ScrambledLook();
  ApplyColourScheme(tk);
  const tui::Look &l = tk.look;
  const uint8_t blackOnCyan = Attr(tui::kBlack, tui::kCyan);
  const uint8_t whiteOnBlue = Attr(tui::kWhite, tui::kBlue);
  const uint8_t blackOnGrey = Attr(tui::kBlack, tui::kLightGrey);
  EXPECT_EQ(l.buttons.normal, blackOnCyan);
  EXPECT_EQ(l.buttons.normalHot, blackOnCyan);
  EXPECT_EQ(l.buttons.focus, whiteOnBlue);
  EXPECT_EQ(l.buttons.focusHot, whiteOnBlue);
  EXPECT_EQ(l.lists.normal, blackOnGrey);
  EXPECT_EQ(l.lists.normalHot, whiteOnBlue);
  EXPECT_EQ(l.lists.focus, whiteOnBlue);
  EXPECT_EQ(l.lists.focusHot, Attr(tui::kDarkGrey, tui::kBlack));
  EXPECT_EQ(l.fieldNormal, blackOnGrey);
  EXPECT_EQ(l.fieldEdit, Attr(tui::kBlue, tui::kLightGrey));
  EXPECT_EQ(l.fillChar, 176);
  EXPECT_TRUE(l.eraseOnFirstKey);
  EXPECT_TRUE(l.moveOnWhenFull);
  EXPECT_EQ(l.menu.border, Attr(tui::kLightRed, tui::kBlack));
  EXPECT_EQ(l.menu.title, kWhiteOnBlack);
  EXPECT_EQ(l.menu.icon, kWhiteOnBlack);
  EXPECT_EQ(l.menu.hotHighlight, Attr(tui::kRed, tui::kLightGrey));
  EXPECT_EQ(l.menu.textHighlight, blackOnGrey);
  EXPECT_EQ(l.menu.hotNormal, kWhiteOnBlack);
  EXPECT_EQ(l.menu.textNormal, kWhiteOnBlack);
  EXPECT_EQ(l.menu.inactive, Attr(tui::kDarkGrey, tui::kBlack));
  EXPECT_EQ(l.formKeys.finish, tui::kKeyF10);
  EXPECT_EQ(l.formKeys.next, tui::kKeyTab);
  EXPECT_EQ(l.formKeys.previous, tui::kKeyShiftTab);
  EXPECT_EQ(l.formKeys.cancel, tui::kKeyEsc);
  EXPECT_FALSE(l.pointers); // left as the display decision set it
}

TEST(ColourScheme, WindowWithoutItsOwnColoursIsWhiteOnBlack) {
  tui::HeadlessBackend backend(true);
  tui::Toolkit tk{backend};
  tk.look = tui::Look::MonochromeDefaults();
  ApplyColourScheme(tk);
  // The look's window colours are read as this call is made, so the scheme has to be applied
  // first.
  tui::Window w(tk, tui::Rect{24, 9, 55, 15}, tui::BorderStyle::Single, tk.look.window, " ERROR ");
  w.draw();
  w.writeAt(1, 2, tk.look.window.body, "There are no active file areas");
  // Covers all 32 by 7 cells, so border, title, text and empty interior must share the one
  // attribute.
  for (int row = 9; row <= 15; ++row)
    for (int col = 24; col <= 55; ++col)
      EXPECT_EQ(tk.screen().attr(col, row), kWhiteOnBlack) << col << "," << row;
}

TEST(ColourScheme, KeepsTheMonochromeDecision) {
  tui::HeadlessBackend colour;
  tui::Toolkit forced{colour};
  // The backend can show colour, but the flag was forced at start-up. The scheme computes the flag
  // again from colourDisplay(), so that answer has to take the forced setting into account for it
  // to stay true.
  forced.forceMonochrome = true;
  ApplyColourScheme(forced);
  EXPECT_TRUE(forced.forceMonochrome);

  tui::HeadlessBackend mono(true);
  tui::Toolkit tk{mono};
  // Here nothing was forced: the display itself is monochrome, and the scheme turns the flag on.
  ApplyColourScheme(tk);
  EXPECT_TRUE(tk.forceMonochrome);

  tui::HeadlessBackend plain;
  tui::Toolkit tk2{plain};
  ApplyColourScheme(tk2);
  EXPECT_FALSE(tk2.forceMonochrome);
}

// Start-up on a monochrome display: the monochrome look, then the scheme, keeps the pointers
// and gives the main menu the program's colours, two columns wider.
TEST(ColourScheme, MainMenuOnMonochromeDisplayAfterTheScheme) {
  tui::HeadlessBackend backend(true);
  tui::Toolkit tk{backend};
  tk.look = tui::Look::MonochromeDefaults();
  ApplyColourScheme(tk);
  tui::Menu menu{tk};
  AddMainMenuItems(menu);
  menu.setTitle(" Main Menu ");
  menu.setHighlighted(2);
  // Up from item 2 brings the highlight to row 15, the last row inside the window; row 9 is drawn
  // in the inactive colour.
  backend.keys({tui::kKeyUp, tui::kKeyEsc});
  EXPECT_EQ(menu.run(), 0);
  const tui::Screen &s = backend.presented();
  EXPECT_EQ(menu.rect(), (tui::Rect{20, 8, 59, 16}));
  // Characters 16 and 17 are the pointers on either side of the highlighted row, which shows that
  // the scheme kept them.
  EXPECT_EQ(s.cell(23, 15).ch, 16);
  EXPECT_EQ(s.cell(56, 15).ch, 17);
  EXPECT_EQ(s.attr(24, 15), Attr(tui::kBlack, tui::kLightGrey));
  EXPECT_EQ(s.attr(25, 15), Attr(tui::kRed, tui::kLightGrey));
  EXPECT_EQ(s.attr(25, 10), kWhiteOnBlack);
  EXPECT_EQ(s.attr(30, 9), Attr(tui::kDarkGrey, tui::kBlack));
  EXPECT_EQ(s.attr(20, 14), Attr(tui::kLightRed, tui::kBlack));
  EXPECT_EQ(s.attr(20, 8), Attr(tui::kLightRed, tui::kBlack));
}

} // namespace
} // namespace cvfb::screens
