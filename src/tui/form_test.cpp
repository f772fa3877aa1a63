/*
 * Runs whole forms on a scripted backend. Each test queues its keys and clicks first and then
 * calls run(), which takes them one by one until an item ends the form; the result, the items and
 * the last presented screen are checked afterwards. A script has to contain an event that ends the
 * form, because waiting on an empty one throws ScriptExhausted.
 */
#include "tui/form.h"

#include "tui/button.h"
#include "tui/form_test_support.h"
#include "tui/headless_backend.h"
#include "tui/input_field.h"
#include "tui/list_field.h"
#include "tui/results.h"

#include <gtest/gtest.h>

namespace cvfb::tui {
namespace {

using testing::ChooserForm;
using testing::Names;

// The backend is declared before the toolkit because members are built in that order and the
// toolkit takes a reference to a finished backend. The look is set here, before a test builds its
// items, since an input field copies its colours and options from the look when constructed.
struct FormTest : ::testing::Test {
  HeadlessBackend backend;
  Toolkit tk{backend};
  FormTest() { testing::SetProgramFormLook(tk.look); }
};

// One script and the state it must leave behind. `highlighted` counts from 1: an untouched list
// reports 1, and one Down makes it 2.
struct EndingCase {
  const char *name;
  std::vector<InputEvent> script;
  int result;
  int highlighted;
};

class FormEnding : public FormTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(FormEnding, EndsWithTheResultOfWhatEndedIt) {
  const EndingCase &c = GetParam();
  ChooserForm chooser(tk, Names(12));
  for (const InputEvent &e : c.script) {
    if (e.kind == InputEvent::Kind::Key)
      backend.key(e.key);
    else
      backend.click(e.col, e.row, e.doubleClick);
  }
  EXPECT_EQ(chooser.form.run(), c.result);
  EXPECT_EQ(chooser.list->highlighted(), c.highlighted);
  // An event left over would mean that the form ended before the event meant to end it.
  EXPECT_EQ(backend.remaining(), 0u);
}

using E = InputEvent;
// Interior (c, r) of the chooser is screen (28 + c, 5 + r). The list starts at interior row 1, so
// its entries begin on screen row 6 and row 9 holds entry 4; the buttons at interior row 12 are on
// screen row 17. OK ends at column 39 and ABORT starts at 43, so clicks at 40 and 41 fall in the
// gap. The form keys item takes no focus, so Tab goes from the list to OK and then ABORT, and
// Shift+Tab from the list wraps to ABORT.
INSTANTIATE_TEST_SUITE_P(
    Chooser, FormEnding,
    ::testing::Values(
        EndingCase{
            "EnterInTheList", {E::KeyPress(kKeyDown), E::KeyPress(kKeyEnter)}, ResultAccepted, 2},
        EndingCase{"F10", {E::KeyPress(kKeyDown), E::KeyPress(kKeyF10)}, ResultAccepted, 2},
        EndingCase{"Esc", {E::KeyPress(kKeyDown), E::KeyPress(kKeyEsc)}, ResultCancelled, 2},
        // Screen row 9 is the fourth row of the list.
        EndingCase{"DoubleClickOnAnEntry", {E::Click(31, 9, true)}, ResultAccepted, 4},
        EndingCase{"SingleClickOnlyHighlights",
                   {E::Click(31, 9, false), E::KeyPress(kKeyF10)},
                   ResultAccepted,
                   4},
        EndingCase{"TabThenEnterPressesOk",
                   {E::KeyPress(kKeyTab), E::KeyPress(kKeyEnter)},
                   ResultAccepted,
                   1},
        EndingCase{"TwoTabsThenEnterPressesAbort",
                   {E::KeyPress(kKeyDown), E::KeyPress(kKeyTab), E::KeyPress(kKeyTab),
                    E::KeyPress(kKeyEnter)},
                   ResultCancelled,
                   2},
        EndingCase{"ShiftTabWrapsToAbort",
                   {E::KeyPress(kKeyShiftTab), E::KeyPress(kKeyEnter)},
                   ResultCancelled,
                   1},
        EndingCase{"ClickOnOk", {E::KeyPress(kKeyDown), E::Click(30, 17)}, ResultAccepted, 2},
        EndingCase{"ClickOnAbort", {E::Click(50, 17)}, ResultCancelled, 1},
        EndingCase{"ClickOnTheCloseIcon", {E::Click(31, 5)}, ResultCancelled, 1},
        EndingCase{"ClickBesideTheButtonsDoesNothing",
                   {E::Click(41, 17), E::Click(40, 17), E::KeyPress(kKeyEsc)},
                   ResultCancelled,
                   1}),
    [](const ::testing::TestParamInfo<EndingCase> &info) { return info.param.name; });

TEST_F(FormTest, ChooserColoursFollowTheFocus) {
  ChooserForm chooser(tk, Names(3));
  backend.keys({kKeyTab, kKeyEsc});
  chooser.form.run();
  // The screen as presented while the OK button has the focus.
  const Screen &s = backend.presented();
  // text() takes the row first and then an inclusive column range, while attr() takes the column
  // first. Columns 30 to 55 are the 26 of the list, so the six characters of the entry are
  // followed by 20 blanks.
  EXPECT_EQ(s.text(6, 30, 55), "Area 1                    ");
  EXPECT_EQ(s.attr(30, 6), Attr(kWhite, kBlue)); // highlighted entry, list without the focus
  EXPECT_EQ(s.attr(30, 7), Attr(kBlack, kLightGrey));
  EXPECT_EQ(s.text(17, 30, 39), "    OK    ");
  EXPECT_EQ(s.attr(30, 17), Attr(kWhite, kBlue));
  EXPECT_EQ(s.text(17, 43, 50), " ABORT  ");
  EXPECT_EQ(s.attr(43, 17), Attr(kBlack, kCyan));
  EXPECT_EQ(s.cursor.shape, CursorShape::Hidden);
}

// The highlight fills the whole width of the list, so its first column, 30, and its last, 55, have
// the same colours.
TEST_F(FormTest, ChooserOpensWithTheListFocusedOnTheFirstEntry) {
  ChooserForm chooser(tk, Names(3));
  backend.key(kKeyEsc);
  chooser.form.run();
  const Screen &s = backend.presented();
  EXPECT_EQ(s.attr(30, 6), Attr(kWhite, kBlue));
  EXPECT_EQ(s.attr(55, 6), Attr(kWhite, kBlue));
  EXPECT_EQ(s.attr(30, 7), Attr(kBlack, kLightGrey));
  EXPECT_EQ(s.text(9, 30, 55), std::string(26, ' ')); // rows beyond the list are blank
  EXPECT_EQ(s.attr(30, 17), Attr(kBlack, kCyan));
}

// The list has the focus and sees 'x' first; as it leaves the key alone, the button gets it
// through formKey(). The lower-case key matches the hot key 'X', and run() returns 7, the button's
// own result code.
TEST_F(FormTest, HotKeyPressesAButtonFromAnotherItem) {
  Window window(tk, Rect{10, 5, 50, 12}, BorderStyle::Single, tk.look.window);
  window.draw();
  Form form(tk, window);
  form.addKeys();
  form.add<ListField>(tk.look, 1, 1, 20, 3, Names(5));
  form.add<Button>(tk.look, " E~x~it ", 1, 5, 7, 'X');
  backend.keys({kKeyDown, 'x'});
  EXPECT_EQ(form.run(), 7);
}

// Without the marks the caption takes six columns, 11 to 16, on row 5 + 5 = 10. The button is the
// only item that can have the focus, so its marked letter at column 13 has the focusHot colour and
// the 'E' beside it the ordinary focus colour.
TEST_F(FormTest, ButtonShowsItsMarkedLetterWithoutTheMarks) {
  tk.look.buttons.focusHot = Attr(kYellow, kBlue);
  Window window(tk, Rect{10, 5, 50, 12}, BorderStyle::Single, tk.look.window);
  window.draw();
  Form form(tk, window);
  form.addKeys();
  form.add<Button>(tk.look, " E~x~it ", 1, 5, 7);
  backend.key(kKeyEsc);
  EXPECT_EQ(form.run(), ResultCancelled);
  EXPECT_EQ(backend.presented().text(10, 11, 16), " Exit ");
  EXPECT_EQ(backend.presented().attr(13, 10), Attr(kYellow, kBlue));
  EXPECT_EQ(backend.presented().attr(12, 10), Attr(kWhite, kBlue));
}

// The first field holds three characters, so 'c' fills it and its reply moves the focus on before
// 'd' arrives. The focus index is 2, not 1, because the form keys item is item 0.
TEST_F(FormTest, FullFieldMovesTheFocusToTheNextField) {
  Window window(tk, Rect{10, 5, 50, 12}, BorderStyle::Single, tk.look.window);
  window.draw();
  Form form(tk, window);
  form.addKeys();
  InputField &first = form.add<InputField>(tk.look, 1, 1, 5, 3);
  InputField &second = form.add<InputField>(tk.look, 1, 2, 5, 5);
  backend.text("abcde").key(kKeyF10);
  EXPECT_EQ(form.run(), ResultAccepted);
  EXPECT_EQ(first.text(), "abc");
  EXPECT_EQ(second.text(), "de");
  EXPECT_EQ(form.focus(), 2u);
}

// End cancels the erasing in the second field, so 's' is appended to "two". Shift+Tab gives the
// first field the focus anew, which arms the erasing again, and '1' replaces "one".
TEST_F(FormTest, FieldGivenTheFocusAgainErasesOnTheFirstKey) {
  Window window(tk, Rect{10, 5, 50, 12}, BorderStyle::Single, tk.look.window);
  window.draw();
  Form form(tk, window);
  form.addKeys();
  InputField &first = form.add<InputField>(tk.look, 1, 1, 10, 10, "one");
  InputField &second = form.add<InputField>(tk.look, 1, 2, 10, 10, "two");
  backend.keys({kKeyTab, kKeyEnd}).text("s").keys({kKeyShiftTab}).text("1").key(kKeyF10);
  form.run();
  EXPECT_EQ(first.text(), "1");
  EXPECT_EQ(second.text(), "twos");
}

// The click arrives after the field has got the focus and cancels the erasing armed by it;
// otherwise "X" would replace the whole text. The edit position becomes 0 + 3 - 1 = 2.
TEST_F(FormTest, ClickOnAFieldFocusesItAtTheClickedColumn) {
  Window window(tk, Rect{10, 5, 50, 12}, BorderStyle::Single, tk.look.window);
  window.draw();
  Form form(tk, window);
  form.addKeys();
  InputField &first = form.add<InputField>(tk.look, 1, 1, 10, 10, "one");
  InputField &second = form.add<InputField>(tk.look, 1, 2, 10, 10, "two");
  second.setInsertMode(true);
  // Interior column 3 of row 2 is screen (13, 7): before the 'o'.
  backend.click(13, 7).text("X").key(kKeyF10);
  form.run();
  EXPECT_EQ(first.text(), "one");
  EXPECT_EQ(second.text(), "twXo");
}

// With nothing to focus, Tab and Shift+Tab leave the focus empty and 'a' has no effect, yet Esc
// still reaches the form keys item.
TEST_F(FormTest, FormWithoutFocusableItemsStillEndsOnItsKeys) {
  Window window(tk, Rect{10, 5, 50, 12}, BorderStyle::Single, tk.look.window);
  window.draw();
  Form form(tk, window);
  form.addKeys();
  backend.keys({kKeyTab, kKeyShiftTab, 'a', kKeyEsc});
  EXPECT_EQ(form.run(), ResultCancelled);
  EXPECT_FALSE(form.focus().has_value());
}

} // namespace
} // namespace cvfb::tui
