/*
 * Runs the menu on a headless backend with scripted keys and clicks, then checks the returned item
 * number and the screen. MenuTest supplies a menu of seven items at a known place: item n is on
 * row 8 + n, and in colour and monochrome alike the text field covers columns 24 to 55. The
 * MenuEdges tests build small menus of their own. Events are queued before run is called, and each
 * script needs one that ends the menu, because run loops until then.
 */
#include "tui/headless_backend.h"
#include "tui/menu.h"
#include "tui/toolkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cvfb::tui {
namespace {

constexpr uint8_t kWhiteOnBlack = Attr(kWhite, kBlack);
constexpr uint8_t kBarText = Attr(kBlack, kLightGrey);
constexpr uint8_t kBarHot = Attr(kRed, kLightGrey);
constexpr uint8_t kBorder = Attr(kLightRed, kBlack);
constexpr uint8_t kInactive = Attr(kDarkGrey, kBlack);

// The main menu's items, exactly as the program adds them.
void AddMainMenuItems(Menu &menu) {
  // Items 1 and 6, the blank and the separator, can't be chosen. The other texts are 32 columns
  // wide without their ~ marks and begin with a space, so the marked letter is in the second
  // column.
  menu.addItem("", false);
  menu.addItem(" ~C~hange working file base       ");
  menu.addItem(" ~E~dit file statistics           ");
  menu.addItem(" ~A~dd files to base              ");
  menu.addItem(" ~T~ake files offline             ");
  menu.addItem("-", false);
  menu.addItem(" ~Q~uit                           ");
}

std::string Repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

struct MenuTest : ::testing::Test {
  HeadlessBackend backend;
  Toolkit tk{backend};
  Menu menu{tk};

  void SetUp() override {
    // The pattern behind the menu shows where the window ends and whether the screen comes back
    // afterwards.
    tk.fill(Rect{}, 176, kWhiteOnBlack);
    AddMainMenuItems(menu);
    menu.setTitle(" Main Menu ");
    menu.setBorder(BorderStyle::Single);
    menu.setHighlighted(2);
  }

  // Runs the menu to its end on the script; the screen shown while it waited for the last key.
  int runScript(std::initializer_list<Key> keys) {
    backend.keys(keys);
    return menu.run();
  }

  // Puts the colour menu attributes back into the monochrome look, so the pointers are on while
  // kBarText and kBarHot still apply.
  void useMonochromeLook() {
    tk.look = Look::MonochromeDefaults();
    tk.look.menu = Look::ColourDefaults().menu;
  }
};

// The width is 32 + 4 margin + 2 border columns = 38 and the height 7 + 2 = 9, which centres the
// corner on column 21, row 8.
TEST_F(MenuTest, MainMenuGeometryOnColourDisplay) {
  EXPECT_EQ(menu.rect(), (Rect{21, 8, 58, 16}));
  EXPECT_EQ(runScript({kKeyEsc}), 0);
  const Screen &s = backend.presented();
  EXPECT_EQ(s.text(8, 20, 59), "░┌─[■]" + Repeat("─", 8) + " Main Menu " + Repeat("─", 13) + "┐░");
  EXPECT_EQ(s.text(9, 20, 59), "░│" + std::string(36, ' ') + "│░");
  EXPECT_EQ(s.text(10, 21, 58), "│   Change working file base         │");
  EXPECT_EQ(s.text(11, 21, 58), "│   Edit file statistics             │");
  EXPECT_EQ(s.text(12, 21, 58), "│   Add files to base                │");
  EXPECT_EQ(s.text(13, 21, 58), "│   Take files offline               │");
  EXPECT_EQ(s.text(14, 20, 59), "░├" + Repeat("─", 36) + "┤░");
  EXPECT_EQ(s.text(15, 21, 58), "│   Quit                             │");
  EXPECT_EQ(s.text(16, 21, 58), "└" + Repeat("─", 36) + "┘");
}

TEST_F(MenuTest, MainMenuColours) {
  runScript({kKeyEsc});
  const Screen &s = backend.presented();
  // Highlight bar over the 32 text columns 24..55; the margins keep the body colour.
  for (int col : {22, 23, 56, 57})
    EXPECT_EQ(s.attr(col, 10), kWhiteOnBlack) << col;
  // Column 25 holds the marked C, the second column of a field that starts at 24.
  for (int col = 24; col <= 55; ++col)
    EXPECT_EQ(s.attr(col, 10), col == 25 ? kBarHot : kBarText) << col;
  EXPECT_EQ(s.text(10, 25, 25), "C");
  // Other items white, their marked letter white too.
  for (int col = 22; col <= 57; ++col)
    EXPECT_EQ(s.attr(col, 11), kWhiteOnBlack) << col;
  EXPECT_EQ(s.text(11, 25, 25), "E");
  // The blank line in the inactive colour over its text field.
  for (int col = 24; col <= 55; ++col)
    EXPECT_EQ(s.attr(col, 9), kInactive) << col;
  EXPECT_EQ(s.attr(23, 9), kWhiteOnBlack);
  // The separator joins the light red border.
  for (int col = 21; col <= 58; ++col) {
    EXPECT_EQ(s.attr(col, 14), kBorder) << col;
    EXPECT_EQ(s.attr(col, 16), kBorder) << col;
  }
  EXPECT_EQ(s.cell(21, 14).ch, 195);
  EXPECT_EQ(s.cell(40, 14).ch, 196);
  EXPECT_EQ(s.cell(58, 14).ch, 180);
  EXPECT_EQ(s.attr(36, 8), kWhiteOnBlack); // title
  EXPECT_EQ(s.attr(24, 8), kWhiteOnBlack); // close icon
  EXPECT_EQ(s.attr(23, 8), kBorder);
}

// The two pointer columns widen the menu to 40, so it starts one column further left. The text
// field still begins at 20 + 1 + 2 + 1 = 24, with the pointers at 23 and 56.
TEST_F(MenuTest, MainMenuOnMonochromeDisplayIsFramedByPointers) {
  useMonochromeLook();
  EXPECT_EQ(menu.rect(), (Rect{20, 8, 59, 16}));
  runScript({kKeyEsc});
  const Screen &s = backend.presented();
  EXPECT_EQ(s.cell(20, 10).ch, 179);
  EXPECT_EQ(s.cell(23, 10).ch, 16);
  EXPECT_EQ(s.text(10, 24, 55), " Change working file base       ");
  EXPECT_EQ(s.cell(56, 10).ch, 17);
  EXPECT_EQ(s.cell(59, 10).ch, 179);
  EXPECT_EQ(s.attr(24, 10), kBarText);
  EXPECT_EQ(s.attr(25, 10), kBarHot);
  // Items without the highlight have blanks where the pointers go.
  EXPECT_EQ(s.text(15, 20, 59), "│    Quit                              │");
  EXPECT_EQ(s.cell(19, 14).ch, 176);
  EXPECT_EQ(s.cell(20, 14).ch, 195);
  EXPECT_EQ(s.cell(59, 14).ch, 180);
}

// Up from item 2 passes the unselectable item 1 and wraps to item 7 on row 15, and the pointers on
// row 10 must be blanked.
TEST_F(MenuTest, PointersFollowTheHighlight) {
  useMonochromeLook();
  runScript({kKeyUp, kKeyEsc});
  const Screen &s = backend.presented();
  EXPECT_EQ(s.cell(23, 10).ch, ' ');
  EXPECT_EQ(s.cell(56, 10).ch, ' ');
  EXPECT_EQ(s.cell(23, 15).ch, 16);
  EXPECT_EQ(s.cell(56, 15).ch, 17);
}

TEST_F(MenuTest, HighlightMovesWithTheArrows) {
  runScript({kKeyDown, kKeyEsc});
  const Screen &s = backend.presented();
  EXPECT_EQ(s.attr(30, 10), kWhiteOnBlack);
  EXPECT_EQ(s.attr(30, 11), kBarText);
  EXPECT_EQ(s.attr(25, 11), kBarHot);
}

struct KeyCase {
  const char *name;
  std::vector<Key> keys;
  int expected;
};

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside MenuTest's.
class MenuKeys : public MenuTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MenuKeys, ChoosesTheExpectedItem) {
  for (Key k : GetParam().keys)
    backend.key(k);
  EXPECT_EQ(menu.run(), GetParam().expected);
  // A menu that ended too early would leave keys in the queue.
  EXPECT_EQ(backend.remaining(), 0u);
}

// Four Downs from item 2 go to 3, 4, 5 and then 7, over the separator at 6.
INSTANTIATE_TEST_SUITE_P(
    Menu, MenuKeys,
    ::testing::Values(
        KeyCase{"EnterChoosesTheInitialItem", {kKeyEnter}, 2},
        KeyCase{"UpOnTheFirstWrapsToQuit", {kKeyUp, kKeyEnter}, 7},
        KeyCase{"DownOnQuitWrapsPastTheBlank", {kKeyEnd, kKeyDown, kKeyEnter}, 2},
        KeyCase{"UpOnQuitSkipsTheSeparator", {kKeyEnd, kKeyUp, kKeyEnter}, 5},
        KeyCase{"DownSkipsTheSeparator", {kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyEnter}, 7},
        KeyCase{"HomeGoesToTheFirstSelectable", {kKeyDown, kKeyHome, kKeyEnter}, 2},
        KeyCase{"EndGoesToTheLast", {kKeyEnd, kKeyEnter}, 7},
        KeyCase{"LettersChooseNothing", {'T', 't', 'Q', 'c', kKeyEnter}, 2},
        KeyCase{"EscLeavesWithNothing", {kKeyDown, kKeyEsc}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Row 12 is item 12 - 8 - 1 + 1 = 4, chosen by the click alone although item 2 is highlighted.
TEST_F(MenuTest, ClickOnAnItemChoosesIt) {
  backend.click(30, 12);
  EXPECT_EQ(menu.run(), 4);
}

// The clicks fall on the blank item, the separator, outside the window and on the border beside
// item 4. Enter then returns 2, so none of them moved the highlight.
TEST_F(MenuTest, ClicksOnUnselectableRowsAndOutsideAreIgnored) {
  backend.click(30, 9).click(30, 14).click(5, 5).click(21, 12).key(kKeyEnter);
  EXPECT_EQ(menu.run(), 2);
}

TEST_F(MenuTest, ClickOnTheCloseIconLeavesWithNothing) {
  backend.click(24, 8);
  EXPECT_EQ(menu.run(), 0);
}

TEST_F(MenuTest, LeavingRestoresTheScreenBeneath) {
  tk.writeAt(1, 25, kWhiteOnBlack, "Current Base : Uploads");
  // This has to be a copy, since tk.screen() gives the live screen that the menu draws on.
  const Screen before = tk.screen();
  runScript({kKeyDown, kKeyEnter});
  EXPECT_EQ(tk.screen(), before);
}

TEST(MenuEdges, InitialItemThatCannotBeChosenMovesToTheNextOne) {
  HeadlessBackend backend;
  Toolkit tk{backend};
  Menu menu{tk};
  menu.addItem("", false);
  menu.addItem("one");
  menu.addItem("two");
  menu.setHighlighted(1);
  backend.key(kKeyEnter);
  EXPECT_EQ(menu.run(), 2);
}

// current is 0 throughout: the arrows leave it there, Home finds no item and Enter is passed over,
// so only the last key ends the menu.
TEST(MenuEdges, MenuWithoutSelectableItemsEndsOnlyOnEsc) {
  HeadlessBackend backend;
  Toolkit tk{backend};
  Menu menu{tk};
  menu.addItem("", false);
  menu.addItem("-", false);
  backend.keys({kKeyDown, kKeyUp, kKeyHome, kKeyEnter, kKeyEsc});
  EXPECT_EQ(menu.run(), 0);
}

// Three visible letters, 4 margin and 2 border columns make 9 columns, from 3 to 11, and the text
// starts at 3 + 1 + 2 = 6.
TEST(MenuEdges, GivenPositionPlacesTheTopLeftCorner) {
  HeadlessBackend backend;
  Toolkit tk{backend};
  Menu menu{tk};
  menu.addItem("~A~bc");
  menu.setPosition(3, 4);
  EXPECT_EQ(menu.rect(), (Rect{3, 4, 3 + 3 + 4 + 2 - 1, 6}));
  EXPECT_EQ(menu.textColumn(), 6);
}

} // namespace
} // namespace cvfb::tui
