/*
 * Runs the extended description window on scripted keys, then checks the record in the base, the
 * entry in memory and the screen. The fixture builds a base of three files, makes an entry for
 * file 1 and paints a patterned screen, then notes the screen and the record's bytes for
 * comparison. Keys are queued before EditExtendedDescription is called, because the call returns
 * when the window has closed. What the open window shows is captured by a `then` action, which the
 * backend runs when the program next waits for a key.
 */
#include "screens/board_fixture_test_support.h"
#include "screens/extended_description.h"
#include "screens/operator_keys_test_support.h"
#include "text/helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace cvfb::screens {

using namespace filebase;
namespace {

using editor_testing::BoardFixture;
using editor_testing::FixtureInfo;
using editor_testing::OperatorBackend;
using namespace tui;

constexpr uint8_t kBody = Attr(kBlack, kLightGrey);
constexpr uint8_t kCurrent = Attr(kBlue, kLightGrey);
constexpr uint8_t kBar = Attr(kWhite, kBlack);
constexpr uint8_t kShadow = Attr(kLightGrey, kBlack);

class ExtendedDescriptionTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fx.ok());
    fx.makeBase(3);
    // The entry is filled by hand, so its position stays -1 and readFrom stays empty: a save has
    // to find the file by its name.
    entry.index = NewFileIndexRecord("F00001.ZIP", 2);
    entry.info = FixtureInfo(1);
    entry.loaded = true;
    // A screen with a different character and colour in every cell, so that a restore that
    // misses a cell shows.
    for (int row = 1; row <= kScreenRows; ++row)
      for (int col = 1; col <= kScreenCols; ++col)
        tk.screen().put(col, row, static_cast<uint8_t>('!' + (col * 3 + row) % 90),
                        static_cast<uint8_t>((col + row * 5) % 256));
    // An unusual cursor place and a hidden cursor, set before the snapshot, so that an editor that
    // leaves its own cursor behind is noticed.
    tk.console().gotoXY(33, 4);
    tk.setCursorShape(CursorShape::Hidden);
    before = tk.screen();
    recordBefore = fx.infoRecordBytes(2);
  }

  // Queues each text with its Enter, then `end`. The default Enter falls on an empty line and so
  // finishes the entry; kKeyNone adds nothing, for a fifth line or for a test that queues its own
  // ending.
  void lines(std::initializer_list<const char *> typed, Key end = kKeyEnter) {
    for (const char *line : typed)
      backend.text(line).key(kKeyEnter);
    if (end != kKeyNone)
      backend.key(end);
  }

  // The fixture's record of file 1 with extended line k (from 1) replaced as a save stores it.
  static void SetLine(std::string &record, int k, const std::string &line) {
    const std::size_t offset = 120 + 51 * static_cast<std::size_t>(k);
    record[offset] = static_cast<char>(line.size());
    record.replace(offset + 1, line.size(), line);
  }

  BoardFixture fx;
  OperatorBackend backend;
  Toolkit tk{backend};
  PageEntry entry;
  Screen before;
  std::string recordBefore;
};

TEST_F(ExtendedDescriptionTest, WindowShowsTheCurrentLinesAndFiveBars) {
  entry.info.extendedLines[2].set("");
  Screen s;
  backend.then([&](const Screen &shown) { s = shown; }).key(kKeyEnter);
  EditExtendedDescription(fx.board, tk, entry);

  // text() takes the row and then the first and last column, while attr() and cell() take the
  // column first.
  EXPECT_EQ(s.text(5, 10, 15), "╔═[■]═");
  EXPECT_EQ(s.text(5, 70, 70), "╗");
  EXPECT_EQ(s.text(21, 10, 10), "╚");
  EXPECT_EQ(s.attr(10, 5), Attr(kRed, kLightGrey));
  EXPECT_EQ(s.attr(12, 5), Attr(kRed, kLightGrey));
  EXPECT_EQ(s.attr(13, 5), kBody);
  EXPECT_EQ(s.attr(14, 5), Attr(kRed, kLightGrey));
  EXPECT_EQ(s.attr(70, 12), Attr(kRed, kLightGrey));

  EXPECT_EQ(s.text(7, 11, 69), text::PadRight(" Current extended description - ", 59));
  EXPECT_EQ(s.attr(12, 7), kCurrent);
  EXPECT_EQ(s.text(8, 13, 28), "Extended 1 of 1 ");
  EXPECT_EQ(s.text(9, 13, 28), "Extended 2 of 1 ");
  EXPECT_EQ(s.text(10, 11, 69), std::string(59, ' ')) << "an empty line leaves its row blank";
  EXPECT_EQ(s.text(12, 13, 28), "Extended 5 of 1 ");
  EXPECT_EQ(s.attr(13, 8), kCurrent);
  EXPECT_EQ(s.text(14, 12, 62), "Enter new description (blank line finishes edit) - ");
  EXPECT_EQ(s.attr(12, 14), kBody);
  // Each bar covers columns 14 to 63, the 50 characters a line can hold; columns 13 and 64 prove
  // that it goes no further.
  for (int row = 15; row <= 19; ++row) {
    EXPECT_EQ(s.text(row, 11, 13), "  :") << row;
    EXPECT_EQ(s.attr(13, row), kBody);
    EXPECT_EQ(s.text(row, 14, 63), std::string(50, ' '));
    EXPECT_EQ(s.attr(14, row), kBar);
    EXPECT_EQ(s.attr(63, row), kBar);
    EXPECT_EQ(s.attr(64, row), kBody);
  }
  EXPECT_EQ(s.text(20, 11, 69), std::string(59, ' '));

  // The shadow recolours what lies beneath and keeps its characters.
  for (int col : {12, 40, 72}) {
    EXPECT_EQ(s.cell(col, 22), (Cell{before.cell(col, 22).ch, kShadow})) << col;
  }
  // The shadow is the window, columns 10 to 70 and rows 5 to 21, moved two columns right and one
  // row down. It therefore starts at column 12 on row 22 and at row 6 beside the right edge, and
  // the cells just before those starts keep their colours.
  EXPECT_EQ(s.cell(11, 22), before.cell(11, 22));
  for (int row : {6, 21}) {
    EXPECT_EQ(s.cell(71, row), (Cell{before.cell(71, row).ch, kShadow}));
    EXPECT_EQ(s.cell(72, row), (Cell{before.cell(72, row).ch, kShadow}));
  }
  EXPECT_EQ(s.cell(71, 5), before.cell(71, 5));

  EXPECT_EQ(s.cursor, (Cursor{14, 15, CursorShape::Underline}));
}

TEST_F(ExtendedDescriptionTest, EmptyFirstLineWritesNothing) {
  // The second round reuses the entry and the base of the first, which also shows that the first
  // left both unchanged.
  for (Key end : {kKeyEnter, kKeyEsc}) {
    backend.key(end);
    const FileInfoRecord info = entry.info;
    EditExtendedDescription(fx.board, tk, entry);
    EXPECT_EQ(std::memcmp(&info, &entry.info, sizeof info), 0);
    EXPECT_EQ(fx.infoRecordBytes(2), recordBefore);
  }
}

TEST_F(ExtendedDescriptionTest, FiveLinesEndTheEntryAtOnce) {
  // No key follows the fifth Enter. If the editor waited for one more, the backend would throw
  // ScriptExhausted.
  lines({"one", "two", "three", "four", "five"}, kKeyNone);
  EditExtendedDescription(fx.board, tk, entry);
  EXPECT_EQ(backend.remaining(), 0u);
  std::string expected = recordBefore;
  int k = 1;
  for (const char *line : {"one", "two", "three", "four", "five"})
    SetLine(expected, k++, line);
  EXPECT_EQ(fx.infoRecordBytes(2), expected);
  EXPECT_EQ(entry.info.extendedLines[4].get(), "five");
}

TEST_F(ExtendedDescriptionTest, EscOnTheThirdLineKeepsLinesThreeToFive) {
  lines({"first", "second"}, kKeyNone);
  backend.text("dropped").key(kKeyEsc);
  EditExtendedDescription(fx.board, tk, entry);
  std::string expected = recordBefore;
  SetLine(expected, 1, "first");
  SetLine(expected, 2, "second");
  EXPECT_EQ(fx.infoRecordBytes(2), expected);
  EXPECT_EQ(entry.info.extendedLines[2].get(), "Extended 3 of 1");
}

TEST_F(ExtendedDescriptionTest, LinesAreTypedOnTheirBarsAndHoldFifty) {
  Screen s;
  backend.text("line one").key(kKeyEnter).text(std::string(55, 'w'));
  backend.then([&](const Screen &shown) { s = shown; }).key(kKeyEnter).key(kKeyEnter);
  EditExtendedDescription(fx.board, tk, entry);
  EXPECT_EQ(s.text(15, 14, 63), text::PadRight("line one", 50));
  EXPECT_EQ(s.text(16, 14, 63), std::string(50, 'w'));
  EXPECT_EQ(s.attr(14, 16), kBar);
  EXPECT_EQ(s.text(8, 13, 28), "Extended 1 of 1 ") << "the upper half keeps the old lines";
  EXPECT_EQ(entry.info.extendedLines[1].get(), std::string(50, 'w'));
}

TEST_F(ExtendedDescriptionTest, TheScreenBeneathIsRestoredExactly) {
  lines({"changed"});
  EditExtendedDescription(fx.board, tk, entry);
  EXPECT_EQ(tk.screen(), before);
  EXPECT_EQ(tk.console().whereX(), 33);
  EXPECT_EQ(tk.console().whereY(), 4);
}

TEST_F(ExtendedDescriptionTest, AFailedSaveIsShownAndThePageCopyKeepsTheFile) {
  const std::string header = fx.infoFile().substr(0, 426);
  Screen box;
  backend.text("lost").then([&](const Screen &) { fx.writeInfoFile(header); }).key(kKeyEnter);
  backend.key(kKeyEnter).then([&](const Screen &s) { box = s; }).key(kKeyEnter);
  // The window opens again with the line entered; Esc gives up.
  Screen retry;
  backend.then([&](const Screen &s) { retry = s; }).key(kKeyEsc);
  const FileInfoRecord info = entry.info;
  EditExtendedDescription(fx.board, tk, entry);
  EXPECT_NE(box.row(11).find("The extended description could not be saved!"), std::string::npos);
  EXPECT_EQ(retry.text(15, 14, 17), "lost");
  EXPECT_EQ(std::memcmp(&info, &entry.info, sizeof info), 0);
  EXPECT_EQ(fx.infoFile(), header);
  EXPECT_EQ(tk.screen(), before);
}

TEST_F(ExtendedDescriptionTest, AnEntryThatWasNotLoadedIsLeftAlone) {
  entry.loaded = false;
  EditExtendedDescription(fx.board, tk, entry);
  EXPECT_EQ(tk.screen(), before);
  // Not one screen was presented, so the window never opened, not even briefly.
  EXPECT_EQ(backend.presents(), 0);
}

} // namespace
} // namespace cvfb::screens
