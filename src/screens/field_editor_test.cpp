/*
 * Checks EditField by feeding it keys and comparing both the returned text and what was echoed on
 * the row. Most cases are rows of one table, run by a single parameterised test over a field of
 * dots, so that untouched cells can be told from blanked ones. Separate tests cover the cursor,
 * the colours, the full 50 characters and the discarding of keys typed ahead. The last test checks
 * the two character sets directly, over the byte values.
 */
#include "screens/field_editor.h"
#include "screens/operator_keys_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cvfb::screens {
namespace {

using editor_testing::OperatorBackend;
using namespace tui;

constexpr int kRow = 5;
constexpr int kCol = 15;
constexpr uint8_t kFieldAttr = Attr(kWhite, kBlack);

struct Script {
  const char *name;
  uint8_t firstKey;
  std::vector<Key> keys;
  int16_t maxLength;
  std::string returned;
  std::string echoed; // the row from the field's first column; the caller's dots stay visible
};

// Turns characters into keys and adds `after`, which must hold the Enter or Esc that ends the
// line, or EditField would go on waiting.
std::vector<Key> Typed(std::string_view chars, std::vector<Key> after = {kKeyEnter}) {
  std::vector<Key> ks;
  // The cast keeps characters above 127 positive where char is signed, so 0xE9 becomes key 233 and
  // not a negative number.
  for (char c : chars)
    ks.push_back(static_cast<uint8_t>(c));
  ks.insert(ks.end(), after.begin(), after.end());
  return ks;
}

// The dots stand for cells the reader never wrote. A removed character leaves a blank and not a
// dot: "abc" and a Backspace give "ab", one blank and nine dots.
std::string Dots(std::string shown, std::size_t width = 12) {
  shown.resize(width, '.');
  return shown;
}

const std::vector<Script> &Scripts() {
  // Esc empties the result but wipes nothing, hence "abc" still on the row beside an empty return.
  // In BackspaceAtMaximumMakesRoom the d is refused at three characters, Backspace removes the c,
  // x takes its place and y is refused. Literals with hex escapes are split before the b, which
  // would otherwise be read as another hex digit.
  static const std::vector<Script> scripts = {
      {"TypedLine", 0, Typed("Hello, World"), 50, "Hello, World", Dots("Hello, World")},
      {"FirstKeyStartsTheLine", 'a', Typed("bc"), 50, "abc", Dots("abc")},
      {"FirstKeyBlankStartsTheLine", ' ', Typed("x"), 50, " x", Dots(" x")},
      {"BackquoteFirstIsLost", '`', Typed("x"), 50, "x", Dots("x")},
      {"TildeFirstIsLost", '~', Typed("x"), 50, "x", Dots("x")},
      {"TabFirstIsLost", 9, Typed("x"), 50, "x", Dots("x")},
      {"BackspaceFirstIsLost", 8, Typed("x"), 50, "x", Dots("x")},
      {"HighCharacterFirstIsLost", 0xE9, Typed("x"), 50, "x", Dots("x")},
      {"BackquoteInsideIsTaken", 'a', Typed("`b"), 50, "a`b", Dots("a`b")},
      {"TildeNeverTyped", 0, Typed("a~b"), 50, "ab", Dots("ab")},
      {"HighCharactersNeverTyped", 0,
       Typed("a\x80\xE9\xFF"
             "b"),
       50, "ab", Dots("ab")},
      {"ControlCharactersIgnored", 0,
       Typed("a\t\x01\x7F"
             "b"),
       50, "ab", Dots("ab")},
      {"LeftArrowIsNotK", 0, {'a', kKeyLeft, 'b', kKeyEnter}, 50, "ab", Dots("ab")},
      {"AltCloseBracketIsNotEsc", 0, {'a', Extended(27), 'b', kKeyEnter}, 50, "ab", Dots("ab")},
      {"ExtendedEnterScanIsNotEnter",
       0,
       {'a', Extended(13), Extended(8), 'b', kKeyEnter},
       50,
       "ab",
       Dots("ab")},
      {"EscAfterTypingGivesEmpty", 'a', Typed("bc", {kKeyEsc}), 50, "", Dots("abc")},
      {"EnterOnEmptyLineGivesEmpty", 0, {kKeyEnter}, 50, "", Dots("")},
      {"BackspaceRemovesAndBlanks", 0, Typed("abc\b"), 50, "ab", Dots("ab ")},
      {"BackspaceThenTyping", 0, Typed("abc\bd"), 50, "abd", Dots("abd")},
      {"BackspaceOnEmptyDoesNothing", 0, Typed("\b\bz"), 50, "z", Dots("z")},
      {"BackspaceEverything", 'a', Typed("b\b\b\b"), 50, "", Dots("  ")},
      {"MaximumLengthStopsTyping", 0, Typed("abcdef"), 3, "abc", Dots("abc")},
      {"BackspaceAtMaximumMakesRoom", 0, Typed("abcd\bxy"), 3, "abx", Dots("abx")},
      {"FirstKeyRefusedWithNoRoom", 'a', Typed("b"), 0, "", Dots("")},
  };
  return scripts;
}

class EditFieldScript : public ::testing::TestWithParam<Script> {};

TEST_P(EditFieldScript, ReturnsAndEchoes) {
  const Script &s = GetParam();
  OperatorBackend backend;
  Toolkit tk{backend};
  // The mark sits in column 14 and the twelve dots in columns 15 to 26, the range compared below.
  // A Backspace that went past the start of the field would wipe the mark.
  tk.writeAt(kCol - 1, kRow, Attr(kYellow, kBlack), "#............");
  tk.console().gotoXY(kCol, kRow);
  tk.console().setAttr(kFieldAttr);
  for (Key k : s.keys)
    backend.key(k);

  EXPECT_EQ(EditField(tk, s.firstKey, s.maxLength), s.returned);
  EXPECT_EQ(tk.screen().text(kRow, kCol, kCol + 11), s.echoed);
  EXPECT_EQ(tk.screen().text(kRow, kCol - 1, kCol - 1), "#") << "left of the field is untouched";
  EXPECT_EQ(backend.remaining(), 0u);
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Keys, EditFieldScript, ::testing::ValuesIn(Scripts()),
                         [](const auto &info) { return std::string(info.param.name); });

struct EditFieldTest : ::testing::Test {
  OperatorBackend backend;
  Toolkit tk{backend};
  void SetUp() override {
    tk.console().gotoXY(kCol, kRow);
    tk.console().setAttr(kFieldAttr);
  }
};

TEST_F(EditFieldTest, FiftyFirstCharacterIgnoredUntilBackspace) {
  // The 51st x is refused, so Backspace removes the 50th and y takes its column. The last column
  // compared, kCol + 50, was never written and is still blank.
  backend.text(std::string(51, 'x')).text("\by").key(kKeyEnter);
  EXPECT_EQ(EditField(tk, 0, 50), std::string(49, 'x') + "y");
  EXPECT_EQ(tk.screen().text(kRow, kCol, kCol + 50), std::string(49, 'x') + "y ");
}

TEST_F(EditFieldTest, EchoUsesTheCurrentColoursAndMovesTheCursor) {
  backend.text("ab").key(kKeyEnter);
  EditField(tk, 0, 50);
  EXPECT_EQ(tk.screen().attr(kCol, kRow), kFieldAttr);
  EXPECT_EQ(tk.screen().attr(kCol + 1, kRow), kFieldAttr);
  EXPECT_EQ(tk.screen().cursor.col, kCol + 2);
  EXPECT_EQ(tk.screen().cursor.row, kRow);
}

TEST_F(EditFieldTest, BackspaceOnEmptyLeavesTheCursor) {
  backend.key(kKeyBackspace).key(kKeyEnter);
  EditField(tk, 0, 50);
  EXPECT_EQ(tk.screen().cursor.col, kCol);
}

TEST_F(EditFieldTest, KeysTypedAheadAfterEnterAreDiscarded) {
  // Keys queued with typedAhead are handed over even when the program looks without waiting, so
  // the flush at the end of EditField can take them. Keys queued with key() would stay in the
  // script.
  backend.text("ok").key(kKeyEnter).typedAhead('x').typedAhead(kKeyDown).typedAhead('y');
  EXPECT_EQ(EditField(tk, 0, 50), "ok");
  EXPECT_EQ(backend.remaining(), 0u);
  EXPECT_FALSE(tk.keyPressed());
}

TEST_F(EditFieldTest, KeysTypedAheadAfterEscAreDiscarded) {
  // Esc leaves the loop by another branch but reaches the same flush; a leftover Enter could
  // otherwise answer the next prompt.
  backend.text("ok").key(kKeyEsc).typedAhead(kKeyEnter);
  EXPECT_EQ(EditField(tk, 0, 50), "");
  EXPECT_FALSE(tk.keyPressed());
}

TEST(FieldCharacterSets, BaseAndEditingSets) {
  int base = 0;
  // The counter is an int because a uint8_t wraps from 255 to 0 and the loop would never end.
  for (int ch = 0; ch < 256; ++ch)
    base += IsFieldBaseChar(uint8_t(ch)) ? 1 : 0;
  EXPECT_EQ(base, 93); // 95 printable ASCII characters less the backquote and the tilde
  for (uint8_t ch : {uint8_t(13), uint8_t(8), uint8_t(96), uint8_t(27)}) {
    EXPECT_FALSE(IsFieldBaseChar(ch)) << int(ch);
    EXPECT_TRUE(IsFieldEditingKey(ch)) << int(ch);
  }
  // Zero marks an extended key, and 126 is the tilde, which is refused everywhere in a line,
  // unlike the backquote.
  for (uint8_t ch : {uint8_t(0), uint8_t(126), uint8_t(127), uint8_t(9), uint8_t(128)})
    EXPECT_FALSE(IsFieldEditingKey(ch)) << int(ch);
}

} // namespace
} // namespace cvfb::screens
