/*
 * Scripts keys and clicks into an OperatorBackend, runs the area list on them, and checks both the
 * chosen number and the cells that were drawn. The script is queued before the dialog starts, and
 * a `then` callback copies the screen between two keys, because the window is gone once the dialog
 * returns. Tests that call RunAreaChooser directly use made-up names and expect a number counted
 * from 1, with 0 for no choice. Those built on ChooseWorkingBaseTest first write an area file and
 * then check that the working area's number and record follow the pick.
 */
#include "screens/area_chooser.h"
#include "screens/board_fixture_test_support.h"
#include "screens/operator_keys_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace cvfb::screens {

using namespace filebase;
namespace {

using bbsdata::AreaRecord;
using bbsdata::BytesOf;
using editor_testing::BoardFixture;
using editor_testing::OperatorBackend;
using namespace tui;

// Makes "Area 1" to "Area count" and turns the last into exactly `longest` letters N, so the list
// really holds a name of the length passed to the dialog. Names(3, 12) gives "Area 1", "Area 2"
// and twelve N; a `longest` of 0 makes the last name empty.
std::vector<std::string> Names(int count, std::size_t longest = 8) {
  std::vector<std::string> names;
  for (int k = 1; k <= count; ++k)
    names.push_back("Area " + std::to_string(k));
  // A count of 0 leaves no last element, and back() on an empty vector is undefined.
  if (!names.empty())
    names.back() = std::string(longest, 'N');
  return names;
}

// One row of the layout table: the longest name's length, then the columns of the window's left
// and right border and the first column of each button. The rows do not vary, so they stand in the
// test itself.
struct Geometry {
  uint16_t longest;
  int x1, x2, okFrom, abortFrom;
};
// Tells the table's rows apart in failure messages.
void PrintTo(const Geometry &g, std::ostream *os) { *os << "longest name " << g.longest; }

class ChooserGeometry : public ::testing::TestWithParam<Geometry> {};

TEST_P(ChooserGeometry, WindowAndButtonsFollowTheLongestName) {
  const Geometry &g = GetParam();
  OperatorBackend backend;
  Toolkit tk{backend};
  // Character 176 reads back as "░", so a cell beside the window shows whether the drawing stayed
  // inside it, and a missing restore at the end is visible.
  tk.fill(Rect{}, 176, Attr(kWhite, kBlack));
  const Screen before = tk.screen();
  Screen s;
  // The copy is taken while the dialog waits for its first key, before Esc closes it.
  backend.then([&](const Screen &shown) { s = shown; }).key(kKeyEsc);
  EXPECT_EQ(RunAreaChooser(tk, Names(3, g.longest), g.longest), 0);

  EXPECT_EQ(s.text(5, g.x1, g.x1), "┌");
  EXPECT_EQ(s.text(5, g.x2, g.x2), "┐");
  EXPECT_EQ(s.text(19, g.x1, g.x1), "└");
  EXPECT_EQ(s.text(19, g.x2, g.x2), "┘");
  EXPECT_EQ(s.text(5, g.x1 - 1, g.x1 - 1), "░");
  // Mind the argument order: attr() takes column then row, while text() takes the row first and
  // then the first and last column.
  EXPECT_EQ(s.attr(g.x1, 10), Attr(kWhite, kBlack));
  // Centred, but never over the close icon: the narrowest window moves it one column right.
  const int titleCol = std::max(g.x1 + (g.x2 - g.x1 + 1 - 21) / 2, g.x1 + 5);
  // The title has 21 characters. In the window from 28 to 57 centring gives 28 + 9 / 2 = 32, which
  // the lower limit raises to 33; in the one from 20 to 64 it gives 20 + 24 / 2 = 32, and the
  // limit of 25 does not matter.
  EXPECT_EQ(s.text(5, titleCol, titleCol + 20), "[ESC] to abort switch");
  EXPECT_EQ(s.attr(titleCol, 5), Attr(kLightGrey, kBlack));
  EXPECT_EQ(s.text(5, g.x1 + 2, g.x1 + 4), "[■]");
  EXPECT_EQ(s.attr(g.x1 + 3, 5), Attr(kLightRed, kBlack));

  EXPECT_EQ(s.text(17, g.okFrom, g.okFrom + 9), "    OK    ");
  EXPECT_EQ(s.text(17, g.abortFrom, g.abortFrom + 7), " ABORT  ");
  EXPECT_EQ(s.attr(g.okFrom, 17), Attr(kBlack, kCyan));
  EXPECT_EQ(s.attr(g.abortFrom + 7, 17), Attr(kBlack, kCyan));

  // The list: interior column 2, w + 1 wide, rows 6 to 15; the first entry highlighted.
  const int w = std::max<int>(g.longest, 25);
  // The range holds w + 1 columns: six for "Area 1" and w - 5 blanks. With w = 25 that is columns
  // 30 to 55 of the narrowest window.
  EXPECT_EQ(s.text(6, g.x1 + 2, g.x1 + 2 + w), "Area 1" + std::string(w - 5, ' '));
  EXPECT_EQ(s.attr(g.x1 + 2, 6), Attr(kWhite, kBlue));
  EXPECT_EQ(s.attr(g.x1 + 2 + w, 6), Attr(kWhite, kBlue));
  // One column past the highlight the window's own colour is back, which fixes the list's right
  // edge.
  EXPECT_EQ(s.attr(g.x1 + 3 + w, 6), Attr(kWhite, kBlack));
  EXPECT_EQ(s.attr(g.x1 + 2, 7), Attr(kBlack, kLightGrey));
  // Three names end at row 8, so row 15 shows that the list colour also covers rows without an
  // entry.
  EXPECT_EQ(s.attr(g.x1 + 2, 15), Attr(kBlack, kLightGrey));
  EXPECT_EQ(s.attr(g.x1 + 2, 16), Attr(kWhite, kBlack));

  EXPECT_EQ(tk.screen(), before);
}

// Lengths 0, 12 and 25 share the narrowest window of 30 columns. Beyond that the window is five
// columns wider than the longest name: 31 gives 25 to 60, which is 36 columns, and 40 gives 20 to
// 64, which is 45.
INSTANTIATE_TEST_SUITE_P(Table, ChooserGeometry,
                         ::testing::Values(Geometry{0, 28, 57, 30, 43},
                                           Geometry{12, 28, 57, 30, 43},
                                           Geometry{25, 28, 57, 30, 43},
                                           Geometry{31, 25, 60, 27, 46},
                                           Geometry{40, 20, 64, 22, 50}));

// A named script and the number it must return: the entry's place counted from 1, or 0 when the
// operator gives up.
struct Choice {
  const char *name;
  std::vector<InputEvent> script;
  uint16_t result;
};

InputEvent K(Key k) { return InputEvent::KeyPress(k); }

class ChooserKeys : public ::testing::TestWithParam<Choice> {};

// Twelve areas of short names: window (28,5)-(57,19), list rows 6 to 15, buttons on row 17.
TEST_P(ChooserKeys, Result) {
  OperatorBackend backend;
  Toolkit tk{backend};
  // Anything that is not a key is replayed as a click at its column and row, single or double.
  for (const InputEvent &e : GetParam().script) {
    if (e.kind == InputEvent::Kind::Key)
      backend.key(e.key);
    else
      backend.click(e.col, e.row, e.doubleClick);
  }
  EXPECT_EQ(RunAreaChooser(tk, Names(12), 8), GetParam().result);
  // A dialog that closed too early could still return the expected number; events left in the
  // queue give it away.
  EXPECT_EQ(backend.remaining(), 0u);
}

// Clicks are matched to the layout by position: row 9 is the fourth list row, as the list starts
// at row 6, column 33 lies in OK (30 to 39), column 45 in ABORT (43 to 50) and column 30 of row 5
// in the close icon. End followed by Up goes from entry 12 to 11, beyond the ten visible rows.
INSTANTIATE_TEST_SUITE_P(
    Script, ChooserKeys,
    ::testing::Values(Choice{"EnterPicksTheFirst", {K(kKeyEnter)}, 1},
                      Choice{
                          "EnterPicksTheHighlighted", {K(kKeyDown), K(kKeyDown), K(kKeyEnter)}, 3},
                      Choice{"EleventhScrolls", {K(kKeyEnd), K(kKeyUp), K(kKeyEnter)}, 11},
                      Choice{"F10Finishes", {K(kKeyDown), K(kKeyF10)}, 2},
                      Choice{"OkButton", {K(kKeyDown), K(kKeyTab), K(kKeyEnter)}, 2},
                      Choice{"OkClicked", {K(kKeyDown), InputEvent::Click(33, 17)}, 2},
                      Choice{"AbortButton", {K(kKeyDown), K(kKeyTab), K(kKeyTab), K(kKeyEnter)}, 0},
                      Choice{"AbortClicked", {K(kKeyDown), InputEvent::Click(45, 17)}, 0},
                      Choice{"EscAfterMoving", {K(kKeyDown), K(kKeyPgDn), K(kKeyEsc)}, 0},
                      Choice{"CloseIcon", {InputEvent::Click(30, 5)}, 0},
                      Choice{"DoubleClickPicks", {InputEvent::Click(35, 9, true)}, 4},
                      Choice{"SingleClickOnlyMoves", {InputEvent::Click(35, 9), K(kKeyF10)}, 4}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AreaChooser, TheListScrollsPastTenAreas) {
  OperatorBackend backend;
  Toolkit tk{backend};
  Screen s;
  for (int i = 0; i < 10; ++i)
    backend.key(kKeyDown);
  backend.then([&](const Screen &shown) { s = shown; }).key(kKeyEnter);
  EXPECT_EQ(RunAreaChooser(tk, Names(12), 8), 11);
  // Ten steps down from entry 1 reach entry 11. With ten rows the list has to scroll by one, so
  // entries 2 to 11 fill rows 6 to 15 and the highlight sits on the last row.
  EXPECT_EQ(s.text(6, 30, 35), "Area 2");
  EXPECT_EQ(s.text(15, 30, 36), "Area 11");
  EXPECT_EQ(s.attr(30, 15), Attr(kWhite, kBlue));
}

TEST(AreaChooser, MonochromePointersMarkTheChosenAreaBesideTheNames) {
  OperatorBackend backend;
  Toolkit tk{backend};
  tk.look = Look::MonochromeDefaults();
  Screen first, second;
  // Two copies, one before Down and one before Esc, show the pointers leaving the first row as
  // well as arriving on the second.
  backend.then([&](const Screen &shown) { first = shown; }).key(kKeyDown);
  backend.then([&](const Screen &shown) { second = shown; }).key(kKeyEsc);
  EXPECT_EQ(RunAreaChooser(tk, Names(3), 8), 0);
  // Window (28,5)-(57,19): the names stay at column 30, the pointers at 29 and 56.
  const std::string blank(20, ' ');
  // Columns 29 to 56 are 28 cells: a pointer, six letters, twenty blanks and a pointer. An
  // unmarked row has blanks in both pointer columns.
  EXPECT_EQ(first.text(6, 29, 56), "►Area 1" + blank + "◄");
  EXPECT_EQ(first.text(7, 29, 56), " Area 2" + blank + " ");
  EXPECT_EQ(second.text(6, 29, 56), " Area 1" + blank + " ");
  EXPECT_EQ(second.text(7, 29, 56), "►Area 2" + blank + "◄");
}

TEST(AreaChooser, AnEmptyListChoosesNothing) {
  OperatorBackend backend;
  Toolkit tk{backend};
  backend.key(kKeyEnter);
  // Without an entry there is no number to give, so even Enter returns 0, the same as giving up.
  EXPECT_EQ(RunAreaChooser(tk, {}, 0), 0);
}

class ChooseWorkingBaseTest : public ::testing::Test {
protected:
  // A fatal failure here keeps the test body from running on a board without its directory.
  void SetUp() override { ASSERT_TRUE(fx.ok()); }

  // Fills the whole record with a pattern that starts at k * 13 before setting the name and the
  // count, so records of different areas differ in bytes that no field access would reveal. A byte
  // comparison then notices a record taken from the wrong place.
  static AreaRecord Area(int k, const std::string &name) {
    AreaRecord record{};
    for (std::size_t i = 0; i < sizeof record; ++i)
      reinterpret_cast<uint8_t *>(&record)[i] = static_cast<uint8_t>(k * 13 + i);
    record.areaName.set(name);
    record.fileCount.set(static_cast<int16_t>(k));
    return record;
  }
  // `records` areas in "udstat.cvn" for an AreaCount of `areaCount`.
  void writeAreas(int records, int areaCount, const std::vector<std::string> &names = {}) {
    std::string bytes;
    for (int k = 1; k <= records; ++k) {
      const std::size_t i = static_cast<std::size_t>(k - 1);
      bytes += BytesOf(Area(k, i < names.size() ? names[i] : "Area " + std::to_string(k)));
    }
    fx.dir.write("udstat.cvn", bytes);
    // The count is set apart from the records written, so a test can promise more areas than the
    // file holds. It is stored in one byte and wraps above 255.
    fx.board.config.byteValues[3] = static_cast<uint8_t>(areaCount);
  }
  void selectFirst() {
    // ASSERT leaves just this helper on failure; the calling test goes on.
    ASSERT_TRUE(bbsdata::SelectWorkingArea(fx.dos, fx.board.config, 1, fx.board.working));
  }
  // Records are 396 bytes and areas count from 1, so area 11 starts at byte 3960. An area that
  // starts beyond the file's end makes substr throw.
  std::string recordOfArea(int k) const {
    return fx.dir.read("udstat.cvn").substr(static_cast<std::size_t>(k - 1) * 396, 396);
  }

  BoardFixture fx;
  // Has to stay ahead of `tk`, which is built from it: members are constructed in the order they
  // are declared.
  OperatorBackend backend;
  Toolkit tk{backend};
};

TEST_F(ChooseWorkingBaseTest, PickingTheEleventhOfTwelve) {
  writeAreas(12, 12);
  selectFirst();
  for (int i = 0; i < 10; ++i)
    backend.key(kKeyDown);
  backend.key(kKeyEnter);
  ChooseWorkingBase(fx.board, tk);
  EXPECT_EQ(fx.board.working.currentArea, 11);
  EXPECT_TRUE(fx.board.working.recordValid);
  EXPECT_EQ(BytesOf(fx.board.working.currentAreaRecord), recordOfArea(11));
}

TEST_F(ChooseWorkingBaseTest, EscOrAbortAfterMovingKeepTheWorkingBase) {
  writeAreas(5, 5);
  selectFirst();
  const std::string record = BytesOf(fx.board.working.currentAreaRecord);
  // Each run gets its own keys. The second set walks from the list over OK to ABORT, so both ways
  // of giving up are tried on the same board.
  backend.keys({kKeyDown, kKeyDown, kKeyEsc});
  ChooseWorkingBase(fx.board, tk);
  backend.keys({kKeyDown, kKeyTab, kKeyTab, kKeyEnter});
  ChooseWorkingBase(fx.board, tk);
  EXPECT_EQ(backend.remaining(), 0u);
  EXPECT_EQ(fx.board.working.currentArea, 1);
  EXPECT_EQ(BytesOf(fx.board.working.currentAreaRecord), record);
}

TEST_F(ChooseWorkingBaseTest, PickingTheCurrentAreaReadsItsRecordAgain) {
  writeAreas(4, 4);
  ASSERT_TRUE(bbsdata::SelectWorkingArea(fx.dos, fx.board.config, 3, fx.board.working));
  // Changes the copy in memory and not the file, so equality with the file's bytes at the end
  // proves a fresh read.
  fx.board.working.currentAreaRecord.areaName.set("Stale copy");
  fx.board.working.currentAreaRecord.fileCount.set(99);
  // Two steps down reach area 3 although it is already the working area: the highlight starts on
  // the first entry.
  backend.keys({kKeyDown, kKeyDown, kKeyEnter});
  ChooseWorkingBase(fx.board, tk);
  EXPECT_EQ(fx.board.working.currentArea, 3);
  EXPECT_EQ(BytesOf(fx.board.working.currentAreaRecord), recordOfArea(3));
}

TEST_F(ChooseWorkingBaseTest, TwoAreasOfOneNameAreStillTwoEntries) {
  writeAreas(3, 3, {"Same", "Same", "Other"});
  // The second entry has to give area 2, so the pick must go by position; a search by name would
  // stop at area 1.
  backend.keys({kKeyDown, kKeyEnter});
  ChooseWorkingBase(fx.board, tk);
  EXPECT_EQ(fx.board.working.currentArea, 2);
  EXPECT_EQ(BytesOf(fx.board.working.currentAreaRecord), recordOfArea(2));
}

TEST_F(ChooseWorkingBaseTest, UnreadableRecordsKeepTheirPlaceInTheList) {
  writeAreas(3, 5, {"First", "A much longer second name", "Third"});
  uint16_t longest = 0;
  // Entries 4 and 5 have no record and repeat the last name that was read, which keeps entry k
  // equal to area k.
  EXPECT_EQ(
      ReadAreaList(fx.board, longest),
      (std::vector<std::string>{"First", "A much longer second name", "Third", "Third", "Third"}));
  EXPECT_EQ(longest, 25);
  // Area 5 has no record: it is still area 5 that is chosen, and its record is not valid.
  backend.keys({kKeyEnd, kKeyEnter});
  ChooseWorkingBase(fx.board, tk);
  EXPECT_EQ(fx.board.working.currentArea, 5);
  EXPECT_FALSE(fx.board.working.recordValid);
}

TEST_F(ChooseWorkingBaseTest, AMissingAreaFileListsEmptyNames) {
  fx.board.config.byteValues[3] = 2;
  // Starts at a wrong value to show that the function sets the length even when it reads no name.
  uint16_t longest = 7;
  EXPECT_EQ(ReadAreaList(fx.board, longest), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(longest, 0);
}

TEST_F(ChooseWorkingBaseTest, TheScreenBeneathIsRestored) {
  writeAreas(2, 2);
  tk.fill(Rect{}, 176, Attr(kWhite, kBlack));
  const Screen before = tk.screen();
  // Enter makes a choice here, so the restore is checked for a pick as well as for Esc.
  backend.key(kKeyEnter);
  ChooseWorkingBase(fx.board, tk);
  EXPECT_EQ(tk.screen(), before);
}

} // namespace
} // namespace cvfb::screens
