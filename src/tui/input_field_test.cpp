/*
 * Drives single fields directly, without a form, so a reply such as Next or Ignored is only a
 * value to compare and moves no focus. Tests that type usually call gainFocus() first, because it
 * puts the edit position at the start and arms the erasing of the opening text. Most fields use a
 * look with erasing and moving on switched off, and the tests of those two options switch them on.
 */
#include "tui/input_field.h"

#include "tui/form_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cvfb::tui {
namespace {

Look ProgramLook() {
  Look look;
  testing::SetProgramFormLook(look);
  return look;
}

// With erasing left on, typing 'a' into "bc" would give "a" instead of "abc", which would hide
// what the editing cases examine.
Look PlainLook() {
  Look look = ProgramLook();
  look.eraseOnFirstKey = false;
  look.moveOnWhenFull = false;
  return look;
}

// Drops the replies, so the field goes on receiving keys even after it has asked to pass the focus
// on.
void Feed(InputField &field, const std::vector<Key> &keys) {
  for (Key k : keys)
    field.key(k);
}

// `position` is the 0-based edit position expected after the last key, and `insert` the mode
// before the first one.
struct EditCase {
  const char *name;
  std::string start;
  bool insert;
  std::vector<Key> keys;
  std::string text;
  int position;
};

class InputFieldEditing : public ::testing::TestWithParam<EditCase> {};

// The field holds 8 characters in 10 columns, so it does not scroll here. The mode is set
// explicitly because a new field starts in insert mode.
TEST_P(InputFieldEditing, KeysEditTheText) {
  const EditCase &c = GetParam();
  InputField field(PlainLook(), 1, 1, 10, 8, c.start);
  field.setInsertMode(c.insert);
  field.gainFocus();
  Feed(field, c.keys);
  EXPECT_EQ(field.text(), c.text);
  EXPECT_EQ(field.editPosition(), c.position);
}

// In InsToggles, 'x' overtypes 'b' and moves to position 1, Ins switches to inserting, and 'y'
// goes in before 'c', giving "xyc" at 2. The full-field cases start with all 8 places taken: an
// insertion is dropped with the position unchanged, while overtyping needs no extra place and
// still advances. 31 and 255 lie on either side of the range limits: the first is refused, the
// second is typed.
INSTANTIATE_TEST_SUITE_P(
    Keys, InputFieldEditing,
    ::testing::Values(
        EditCase{"InsertAtTheStart", "bc", true, {'a'}, "abc", 1},
        EditCase{"OvertypeReplaces", "bc", false, {'a'}, "ac", 1},
        EditCase{"OvertypeAtTheEndAppends", "bc", false, {kKeyEnd, 'd'}, "bcd", 3},
        EditCase{"InsToggles", "bc", false, {'x', kKeyIns, 'y'}, "xyc", 2},
        EditCase{"LeftStopsAtTheStart", "ab", true, {kKeyLeft, kKeyLeft, 'z'}, "zab", 1},
        EditCase{
            "RightStopsAtTheEnd", "ab", true, {kKeyRight, kKeyRight, kKeyRight, 'z'}, "abz", 3},
        EditCase{"HomeAndEnd", "abc", true, {kKeyEnd, 'd', kKeyHome, 'e'}, "eabcd", 1},
        EditCase{"BackspaceDeletesBefore", "abc", true, {kKeyEnd, kKeyBackspace}, "ab", 2},
        EditCase{"BackspaceAtTheStartDoesNothing", "abc", true, {kKeyBackspace}, "abc", 0},
        EditCase{"DelDeletesAtTheCursor", "abc", true, {kKeyRight, kKeyDel}, "ac", 1},
        EditCase{"DelAtTheEndDoesNothing", "abc", true, {kKeyEnd, kKeyDel}, "abc", 3},
        EditCase{"FullFieldRefusesInsertion", "abcdefgh", true, {'z'}, "abcdefgh", 0},
        EditCase{"FullFieldStillTakesOvertype", "abcdefgh", false, {'z'}, "zbcdefgh", 1},
        EditCase{"ControlCharactersAreNotTyped", "", true, {1, 7, 31, 'a'}, "a", 1},
        EditCase{"HighCharactersAreTyped", "", true, {176, 255}, "\xb0\xff", 2}),
    [](const ::testing::TestParamInfo<EditCase> &info) { return info.param.name; });

// An excluded character is no editing key either, so key() replies Ignored and a form could offer
// it to its other items.
TEST(InputField, ExcludedCharactersAreLeftToTheForm) {
  InputField field(PlainLook(), 1, 1, 10, 8);
  field.setExcluded("*?");
  field.gainFocus();
  EXPECT_EQ(field.key('*').kind, ItemReply::Kind::Ignored);
  EXPECT_EQ(field.key('a').kind, ItemReply::Kind::Handled);
  EXPECT_EQ(field.text(), "a");
}

TEST(InputField, FirstTypedKeyReplacesTheOpeningText) {
  struct Case {
    bool erase;
    std::vector<Key> keys;
    std::string text;
  };
  // The case without erasing inserts at position 0, hence "NOLD". In the last case Del removes the
  // 'O' and cancels the erasing, so 'N' goes in before "LD".
  const Case cases[] = {
      {true, {'N'}, "N"},
      {false, {'N'}, "NOLD"},
      {true, {kKeyIns, 'N'}, "N"},    // the mode key leaves the text to be replaced
      {true, {kKeyEnd, 'N'}, "OLDN"}, // moving first means editing the text
      {true, {'N', 'E', 'W'}, "NEW"}, // only the first key erases
      {true, {kKeyDel, 'N'}, "NLD"},  // so does deleting
  };
  for (const Case &c : cases) {
    // The option has to be in the look before the field is constructed, since the field copies it.
    Look look = PlainLook();
    look.eraseOnFirstKey = c.erase;
    InputField field(look, 1, 1, 10, 10, "OLD");
    field.gainFocus();
    Feed(field, c.keys);
    EXPECT_EQ(field.text(), c.text) << "erase " << c.erase << ", " << c.keys.size() << " keys";
  }
}

// The third character brings the position to the capacity of 3, which gives Next. The fourth finds
// no free place and returns before that comparison, so Next is not repeated.
TEST(InputField, LandingInTheLastPlacePassesTheFocusOn) {
  InputField field(ProgramLook(), 1, 1, 5, 3);
  field.gainFocus();
  EXPECT_EQ(field.key('a').kind, ItemReply::Kind::Handled);
  EXPECT_EQ(field.key('b').kind, ItemReply::Kind::Handled);
  EXPECT_EQ(field.key('c').kind, ItemReply::Kind::Next);
  // A full field that gets more keys keeps its text and asks for nothing more.
  EXPECT_EQ(field.key('d').kind, ItemReply::Kind::Handled);
  EXPECT_EQ(field.text(), "abc");
}

// Seven characters put the position at 7, so the first visible index is 7 - 5 + 1 = 3 and the
// cursor is at offset 4, column 5. Home moves before the visible part, which pulls the view back
// to 0.
TEST(InputField, ScrollsToKeepTheEditPositionInView) {
  InputField field(PlainLook(), 1, 1, 5, 20);
  field.gainFocus();
  Feed(field, {'a', 'b', 'c', 'd', 'e', 'f', 'g'});
  EXPECT_EQ(field.firstVisible(), 3); // "defg" and the cursor cell
  EXPECT_EQ(field.cursor()->col, 5);
  Feed(field, {kKeyHome});
  EXPECT_EQ(field.firstVisible(), 0);
  EXPECT_EQ(field.cursor()->col, 1);
}

// Capacity equals width, so there is no spare cell for the cursor after the third character: the
// offset 3 is limited to 2, which gives column 4 + 2 = 6.
TEST(InputField, FieldThatDoesNotScrollKeepsItsCursorOnTheLastColumn) {
  InputField field(PlainLook(), 4, 2, 3, 3);
  field.gainFocus();
  Feed(field, {'a', 'b', 'c'});
  EXPECT_EQ(field.firstVisible(), 0);
  EXPECT_EQ(field.cursor()->col, 6);
  EXPECT_EQ(field.cursor()->row, 2);
}

TEST(InputField, CursorShapeTellsTheMode) {
  InputField field(PlainLook(), 1, 1, 5, 5);
  field.setInsertMode(false);
  EXPECT_EQ(field.cursor()->shape, CursorShape::Block);
  field.key(kKeyIns);
  EXPECT_TRUE(field.insertMode());
  EXPECT_EQ(field.cursor()->shape, CursorShape::Underline);
}

// The constructor passes its text through setText(), which cuts it to the capacity of 4.
TEST(InputField, OpeningTextLongerThanTheFieldIsCut) {
  InputField field(PlainLook(), 1, 1, 5, 4, "abcdefgh");
  EXPECT_EQ(field.text(), "abcd");
}

// The borderless window starts at (1, 1), so field and screen coordinates agree and the field
// covers columns 2 to 7. The fill reaches only the visible width of 6, not the capacity of 10.
// draw() takes the focus as an argument, so gainFocus() is not needed, and the toolkit's screen is
// read without presenting it.
TEST(InputField, DrawsFillCharactersInTheEditColourWithTheFocus) {
  HeadlessBackend backend;
  Toolkit tk{backend};
  Window window(tk, Rect{1, 1, 20, 5}, BorderStyle::None, tk.look.window);
  window.draw();
  InputField field(ProgramLook(), 2, 3, 6, 10, "ab");
  field.draw(window, true);
  EXPECT_EQ(tk.screen().text(3, 2, 7), "ab░░░░");
  EXPECT_EQ(tk.screen().attr(2, 3), Attr(kBlue, kLightGrey));
  EXPECT_EQ(tk.screen().attr(7, 3), Attr(kBlue, kLightGrey));
  field.draw(window, false);
  EXPECT_EQ(tk.screen().attr(7, 3), Attr(kBlack, kLightGrey));
  EXPECT_EQ(tk.screen().text(3, 8, 8), " "); // nothing beyond the width
}

} // namespace
} // namespace cvfb::tui
