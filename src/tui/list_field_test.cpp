/*
 * Checks ListField in two ways: some tests call key and click directly and read the highlight,
 * others compare the characters and colours on a headless screen. The movement cases share one
 * parameterised test on a list ten rows high. In the screen checks text takes the row first, while
 * attr takes the column first.
 */
#include "tui/list_field.h"

#include "tui/form_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace cvfb::tui {
namespace {

using testing::Names;

struct MoveCase {
  const char *name;
  int entries;
  std::vector<Key> keys;
  int highlighted;
  int firstShown;
};

class ListFieldMoving : public ::testing::TestWithParam<MoveCase> {};

// Every key in a case must be reported as handled, also when the highlight is at an end and can't
// move.
TEST_P(ListFieldMoving, KeysMoveTheHighlight) {
  const MoveCase &c = GetParam();
  ListField list(Look{}, 1, 1, 20, 10, Names(c.entries));
  for (Key k : c.keys)
    EXPECT_EQ(list.key(k).kind, ItemReply::Kind::Handled);
  EXPECT_EQ(list.highlighted(), c.highlighted);
  EXPECT_EQ(list.firstShown(), c.firstShown);
}

std::vector<Key> Repeat(Key k, int n) { return std::vector<Key>(static_cast<size_t>(n), k); }

// With 12 entries in ten rows, End puts entry 12 last and entry 3 on top. With 25 entries the top
// stops at 16: three PgDn give tops 11, 16 and 16 while the highlight goes to 11, 21 and 25.
INSTANTIATE_TEST_SUITE_P(
    Keys, ListFieldMoving,
    ::testing::Values(
        MoveCase{"OpensOnTheFirst", 12, {}, 1, 1}, MoveCase{"UpStopsAtTheTop", 12, {kKeyUp}, 1, 1},
        MoveCase{"DownToTheEleventhScrolls", 12, Repeat(kKeyDown, 10), 11, 2},
        MoveCase{"DownStopsAtTheLast", 12, Repeat(kKeyDown, 20), 12, 3},
        MoveCase{"UpScrollsBack", 12, {kKeyEnd, kKeyUp, kKeyHome}, 1, 1},
        MoveCase{"EndShowsTheLastPage", 12, {kKeyEnd}, 12, 3},
        MoveCase{"PgDnOnAShortListGoesToTheLast", 5, {kKeyPgDn}, 5, 1},
        MoveCase{"PgDnMovesAPage", 25, {kKeyDown, kKeyPgDn}, 12, 11},
        MoveCase{"PgDnStopsAtTheLastPage", 25, {kKeyPgDn, kKeyPgDn, kKeyPgDn}, 25, 16},
        MoveCase{"PgUpMovesAPage", 25, {kKeyEnd, kKeyPgUp}, 15, 6},
        MoveCase{"PgUpStopsAtTheTop", 25, {kKeyDown, kKeyDown, kKeyPgUp}, 1, 1},
        MoveCase{"EmptyListTakesKeys", 0, {kKeyDown, kKeyEnd, kKeyPgDn, kKeyUp}, 0, 1}),
    [](const ::testing::TestParamInfo<MoveCase> &info) { return info.param.name; });

TEST(ListField, EnterFinishesTheForm) {
  ListField list(Look{}, 1, 1, 20, 10, Names(3));
  const ItemReply reply = list.key(kKeyEnter);
  EXPECT_EQ(reply.kind, ItemReply::Kind::End);
  EXPECT_EQ(reply.result, ResultAccepted);
  EXPECT_EQ(list.key('a').kind, ItemReply::Kind::Ignored);
  EXPECT_EQ(list.key(kKeyF10).kind, ItemReply::Kind::Ignored);
}

// Highlighting entry 12 scrolls the top to index 2. The list starts on row 2, so a click there is
// index 2 + 2 - 2 = 2, entry 3, and row 11 is index 11, entry 12.
TEST(ListField, ClicksCountFromTheTopRowShown) {
  ListField list(Look{}, 3, 2, 20, 10, Names(12));
  list.setHighlighted(12);
  EXPECT_EQ(list.click(3, 2, false).kind, ItemReply::Kind::Handled);
  EXPECT_EQ(list.highlighted(), 3);
  const ItemReply reply = list.click(5, 11, true);
  EXPECT_EQ(reply.kind, ItemReply::Kind::End);
  EXPECT_EQ(list.highlighted(), 12);
}

// Row 6 gives index 5 in a list of 3, so even a double click doesn't end the form.
TEST(ListField, ClickBelowTheLastEntryChangesNothing) {
  ListField list(Look{}, 1, 1, 20, 10, Names(3));
  list.setHighlighted(2);
  EXPECT_EQ(list.click(1, 6, true).kind, ItemReply::Kind::Handled);
  EXPECT_EQ(list.highlighted(), 2);
}

// Ten Downs reach index 10, which moves the top to index 1, so entry 2 is on the first row.
TEST(ListField, ScrolledListShowsTheEleventhEntryOnTheLastRow) {
  HeadlessBackend backend;
  Toolkit tk{backend};
  testing::SetProgramFormLook(tk.look);
  testing::ChooserForm chooser(tk, Names(12));
  std::vector<Key> keys = Repeat(kKeyDown, 10);
  for (Key k : keys)
    backend.key(k);
  backend.key(kKeyEnter);
  EXPECT_EQ(chooser.form.run(), ResultAccepted);
  EXPECT_EQ(chooser.list->highlighted(), 11);
  const Screen &s = backend.presented();
  EXPECT_EQ(s.text(6, 30, 55), "Area 2                    ");
  EXPECT_EQ(s.text(15, 30, 55), "Area 11                   ");
  EXPECT_EQ(s.attr(30, 15), Attr(kWhite, kBlue));
  EXPECT_EQ(s.attr(30, 14), Attr(kBlack, kLightGrey));
}

// The list covers columns 2 to 7; reading on to column 8 shows that nothing spills past it.
TEST(ListField, EntriesAreShownAsTheyAreAndCutToTheWidth) {
  HeadlessBackend backend;
  Toolkit tk{backend};
  Window window(tk, Rect{1, 1, 20, 5}, BorderStyle::None, tk.look.window);
  window.draw();
  ListField list(tk.look, 2, 1, 6, 3, {"~A~rea", "Much too long"});
  list.draw(window, true);
  EXPECT_EQ(tk.screen().text(1, 2, 8), "~A~rea ");
  EXPECT_EQ(tk.screen().text(2, 2, 8), "Much t ");
  EXPECT_EQ(tk.screen().text(3, 2, 7), "      ");
}

// Two of the 8 columns go to the pointers, leaving 6 for the name. The second draw is without
// focus, yet the pointers still follow the highlight.
TEST(ListField, MonochromePointersFrameTheHighlightedEntry) {
  HeadlessBackend backend;
  Toolkit tk{backend};
  tk.look = Look::MonochromeDefaults();
  Window window(tk, Rect{1, 1, 20, 5}, BorderStyle::None, tk.look.window);
  window.draw();
  ListField list(tk.look, 1, 1, 8, 3, {"One", "Two", "Much too long"});
  list.draw(window, true);
  EXPECT_EQ(tk.screen().text(1, 1, 8), "►One   ◄");
  EXPECT_EQ(tk.screen().text(2, 1, 8), " Two    ");
  EXPECT_EQ(tk.screen().text(3, 1, 8), " Much t ");
  list.key(kKeyDown);
  list.draw(window, false);
  EXPECT_EQ(tk.screen().text(1, 1, 8), " One    ");
  EXPECT_EQ(tk.screen().text(2, 1, 8), "►Two   ◄");
}

} // namespace
} // namespace cvfb::tui
