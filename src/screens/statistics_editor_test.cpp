/*
 * Drives the editor with scripted keys against a small base on disk, then checks the last screen,
 * the cursor and page position, the read counts and the bytes in the files. A test queues keys and
 * callbacks on the backend; the fixture's run() adds a closing Esc and requires the script to be
 * used up. A callback runs just before the key queued after it, so it can copy the screen or
 * change the files under a loaded page. Unless a test says otherwise, file f has description
 * record f + 1, as record 0 is the header. The last tests pack the base during a run, to see that
 * a save follows the file and not its old position.
 */
#include "filebase/history.h"
#include "maintenance/pack.h"
#include "maintenance/undo.h"
#include "screens/board_fixture_test_support.h"
#include "screens/operator_keys_test_support.h"
#include "screens/page_entry.h"
#include "screens/statistics_editor.h"
#include "text/helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace cvfb::screens {

using namespace filebase;
namespace {

using bbsdata::BytesOf;
using editor_testing::BoardFixture;
using editor_testing::FixtureDescription;
using editor_testing::FixtureFileName;
using editor_testing::FixtureInfo;
using editor_testing::OperatorBackend;
using namespace tui;

constexpr uint8_t kPlain = Attr(kWhite, kBlack);

// The name padded to 13 and the description to 50 make the 63 characters that Row() reads from
// columns 2 to 64.
std::string EntryText(const std::string &name, const std::string &description) {
  return text::PadRight(name, 13) + text::PadRight(description, 50);
}

// The entry line of fixture file f, columns 2 to 64.
std::string FileLine(int f) { return EntryText(FixtureFileName(f), FixtureDescription(f)); }

std::string Row(const Screen &s, int row) { return s.text(row, 2, 64); }

// The description record of fixture file f with the description replaced as a save stores it:
// the length byte and the characters, nothing behind them.
std::string WithDescription(std::string record, const std::string &description) {
  // The length is byte 51 and the characters start at 52. Bytes behind a shorter text keep their
  // old values: "One" changes at most bytes 51 to 54.
  record[51] = static_cast<char>(description.size());
  record.replace(52, description.size(), description);
  return record;
}

class StatisticsEditorTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(fx.ok()); }

  // Runs the editor on the script, ending with Esc; `atEnd` is the screen the operator saw when
  // pressing it.
  void run() {
    // The closing Esc goes behind the keys already queued, so a test must script its keys before
    // it calls run().
    backend.then([this](const Screen &s) { atEnd = s; }).key(kKeyEsc);
    editor.run();
    // Keys left over would mean that the editor ended before it had seen the whole script.
    EXPECT_EQ(backend.remaining(), 0u);
  }
  void down(int times) {
    for (int i = 0; i < times; ++i)
      backend.key(kKeyDown);
  }

  // Members are initialised in this order: the toolkit needs the backend, and the editor needs the
  // board and the toolkit.
  BoardFixture fx;
  OperatorBackend backend;
  Toolkit tk{backend};
  FileStatisticsEditor editor{fx.board, tk};
  Screen atEnd;
};

TEST_F(StatisticsEditorTest, EmptyBaseShowsTheErrorBoxAndLeavesTheScreen) {
  fx.setFileCount(0); // no base files at all: none is opened
  // A pattern on the screen lets the comparison at the end show that the error box put back what
  // it covered.
  tk.fill(Rect{}, 176, Attr(kWhite, kBlack));
  const Screen before = tk.screen();
  Screen box;
  backend.then([&](const Screen &s) { box = s; }).key(kKeyEnter);
  // Called directly and not through the fixture's run(): the editor returns after the box, so a
  // closing Esc would stay unread.
  editor.run();
  EXPECT_NE(box.row(11).find("No files to edit!"), std::string::npos);
  EXPECT_NE(box.row(9).find(" Error "), std::string::npos);
  EXPECT_EQ(tk.screen(), before);
  EXPECT_EQ(editor.reads().pageLoads, 0);
}

// fileCount is what the area record claims, whatever makeFiles puts on disk.
struct Unreadable {
  const char *name;
  int fileCount;
  bool makeFiles;
};

class UnreadableBase : public StatisticsEditorTest,
                       public ::testing::WithParamInterface<Unreadable> {};

// Each case meets one of the conditions: a negative count with files that are there, or a count of
// 4 with no files to open. Both must end at the same box before a page is loaded.
TEST_P(UnreadableBase, SaysSoAndEditsNothing) {
  if (GetParam().makeFiles)
    fx.makeBase(3);
  fx.setFileCount(GetParam().fileCount);
  const std::string info = GetParam().makeFiles ? fx.infoFile() : "";
  Screen box;
  backend.then([&](const Screen &s) { box = s; }).key(kKeyEnter);
  editor.run();
  EXPECT_NE(box.row(11).find("The file base cannot be read!"), std::string::npos);
  EXPECT_NE(box.row(9).find(" Error "), std::string::npos);
  EXPECT_EQ(editor.reads().pageLoads, 0);
  if (GetParam().makeFiles) {
    EXPECT_EQ(fx.infoFile(), info);
  }
}

// The cases are named after their first field, so a failure reports NegativeFileCount or
// MissingFiles and not a number.
INSTANTIATE_TEST_SUITE_P(Cases, UnreadableBase,
                         ::testing::Values(Unreadable{"NegativeFileCount", -5, true},
                                           Unreadable{"MissingFiles", 4, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(StatisticsEditorTest, AnInterruptedPackIsUndoneBeforeTheBaseIsRead) {
  fx.makeBase(2);
  // 426 bytes are one description record, here just the header. With the empty index beside it,
  // this stands for a pack that stopped while writing its new files.
  fx.dir.write("1.ibh", fx.infoFile().substr(0, 426));
  fx.dir.write("1.ibi", "");
  run();
  EXPECT_FALSE(std::filesystem::exists(fx.dir.path() / "1.ibh"));
  EXPECT_FALSE(std::filesystem::exists(fx.dir.path() / "1.ibi"));
  EXPECT_EQ(Row(atEnd, 3), FileLine(1));
}

// With 21 files the first page is full, and the cursor on the second entry has normal rows both
// above and below it to compare with.
TEST_F(StatisticsEditorTest, ScreenRowsAndColours) {
  fx.makeBase(21);
  down(1);
  run();
  const Screen &s = atEnd;
  EXPECT_EQ(s.text(1, 79, 80), "  ");
  for (int row : {1, 22}) {
    std::string expected;
    // The screen text is UTF-8, where this character takes several bytes, so the line is built by
    // appending and not from a count and a char.
    for (int i = 0; i < 78; ++i)
      expected += "═";
    EXPECT_EQ(s.text(row, 1, 78), expected) << row;
    EXPECT_EQ(s.attr(1, row), Attr(kLightRed, kBlack));
    EXPECT_EQ(s.attr(78, row), Attr(kLightRed, kBlack));
  }
  EXPECT_EQ(s.row(23), text::PadRight("[ESC]=Cancel Edit                  [Alt-E]=Edit extended "
                                      "description",
                                      80));
  EXPECT_EQ(s.attr(1, 23), Attr(kLightBlue, kBlack));
  EXPECT_EQ(s.attr(67, 23), Attr(kLightBlue, kBlack));
  EXPECT_EQ(s.row(24), std::string(80, ' '));
  EXPECT_EQ(s.row(25), std::string(80, ' '));

  for (int e = 0; e < 20; ++e) {
    const int row = e + 2;
    EXPECT_EQ(s.text(row, 1, 1), " ");
    EXPECT_EQ(Row(s, row), FileLine(e)) << row;
    EXPECT_EQ(s.text(row, 65, 80), std::string(16, ' '));
    EXPECT_EQ(s.attr(1, row), kPlain);
    const bool highlighted = e == 1;
    // Columns 2 and 14 are the ends of the name field, 15 and 64 those of the description. Columns
    // 1 and 65 must stay plain even on the highlighted row.
    EXPECT_EQ(s.attr(2, row), highlighted ? Attr(kBlack, kCyan) : Attr(kCyan, kBlack)) << row;
    EXPECT_EQ(s.attr(14, row), highlighted ? Attr(kBlack, kCyan) : Attr(kCyan, kBlack)) << row;
    EXPECT_EQ(s.attr(15, row), highlighted ? Attr(kBlack, kLightGrey) : kPlain) << row;
    EXPECT_EQ(s.attr(64, row), highlighted ? Attr(kBlack, kLightGrey) : kPlain) << row;
    EXPECT_EQ(s.attr(65, row), kPlain);
  }
}

// All four movement keys return before loadPage(), so the one load counted is that of run(). After
// the save there is no next file, and the highlight stays on the edited line.
TEST_F(StatisticsEditorTest, OneFileMovesNowhereAndEditsStayOnIt) {
  fx.makeBase(1);
  const std::string before = fx.infoRecordBytes(1);
  backend.keys({kKeyUp, kKeyDown, kKeyPgUp, kKeyPgDn}).text("One").key(kKeyEnter);
  run();
  EXPECT_EQ(editor.pageStart(), 0);
  EXPECT_EQ(editor.cursorRow(), 0);
  EXPECT_EQ(Row(atEnd, 2), EntryText(FixtureFileName(0), "One"));
  EXPECT_EQ(atEnd.attr(2, 2), Attr(kBlack, kCyan));
  EXPECT_EQ(fx.infoRecordBytes(1), WithDescription(before, "One"));
  EXPECT_EQ(editor.reads().pageLoads, 1);
}

TEST_F(StatisticsEditorTest, TwentyFilesOnOnePageDownStopsAtTheLast) {
  fx.makeBase(20);
  // Nineteen of the 25 presses move the cursor; the other six stop at position 19. PgDn is refused
  // as well, since a page at 19 would show only file 19 again.
  down(25);
  backend.key(kKeyPgDn);
  run();
  EXPECT_EQ(editor.pageStart(), 0);
  EXPECT_EQ(editor.cursorRow(), 19);
  EXPECT_EQ(atEnd.attr(2, 21), Attr(kBlack, kCyan));
  EXPECT_EQ(Row(atEnd, 21), FileLine(19));
  EXPECT_EQ(editor.reads().pageLoads, 1) << "moving within a page reads nothing";
}

// downs is the row the cursor stands on when PgDn is pressed, cursorAfter its row on the new page.
struct PageDownCase {
  int downs;
  int cursorAfter;
};

class TwentyOneFilesPageDown : public StatisticsEditorTest,
                               public ::testing::WithParamInterface<PageDownCase> {};

TEST_P(TwentyOneFilesPageDown, ShowsTheLastTwoFiles) {
  fx.makeBase(21);
  down(GetParam().downs);
  backend.key(kKeyPgDn);
  run();
  EXPECT_EQ(editor.pageStart(), 19);
  EXPECT_EQ(editor.cursorRow(), GetParam().cursorAfter);
  EXPECT_EQ(Row(atEnd, 2), FileLine(19));
  EXPECT_EQ(Row(atEnd, 3), FileLine(20));
  // The second page has two entries, so the rows below must have lost the files of the first page.
  for (int row = 4; row <= 21; ++row)
    EXPECT_EQ(atEnd.row(row), std::string(80, ' ')) << row;
  EXPECT_EQ(atEnd.attr(2, GetParam().cursorAfter + 2), Attr(kBlack, kCyan));
}

// Rows 0 and 1 have files on the new page and are kept. Row 2 is the first without one (19 + 2 =
// 21) and row 19 the last of the old page; both send the cursor to the top.
INSTANTIATE_TEST_SUITE_P(Cursor, TwentyOneFilesPageDown,
                         ::testing::Values(PageDownCase{0, 0}, PageDownCase{1, 1},
                                           PageDownCase{2, 0}, PageDownCase{19, 0}));

TEST_F(StatisticsEditorTest, DownAtTheLastEntryTurnsThePageByNineteen) {
  fx.makeBase(45);
  // Nineteen presses reach the bottom of the first page and the twentieth turns it, so file 20 is
  // highlighted on row 1, screen row 3. The bottom line then shows file 19 + 19 = 38.
  down(20);
  run();
  EXPECT_EQ(editor.pageStart(), 19);
  EXPECT_EQ(editor.cursorRow(), 1);
  EXPECT_EQ(Row(atEnd, 2), FileLine(19));
  EXPECT_EQ(Row(atEnd, 3), FileLine(20));
  EXPECT_EQ(atEnd.attr(2, 3), Attr(kBlack, kCyan));
  EXPECT_EQ(atEnd.attr(2, 2), Attr(kCyan, kBlack));
  EXPECT_EQ(Row(atEnd, 21), FileLine(38));
}

TEST_F(StatisticsEditorTest, UpAtTheFirstEntryTurnsThePageBack) {
  fx.makeBase(45);
  // PgDn keeps the cursor on row 0, now file 19. Up must go to file 18, which is row 18 of the
  // page at 0 and screen row 20, with file 19 still in view below it.
  backend.key(kKeyPgDn).key(kKeyUp);
  run();
  EXPECT_EQ(editor.pageStart(), 0);
  EXPECT_EQ(editor.cursorRow(), 18);
  EXPECT_EQ(Row(atEnd, 21), FileLine(19));
  EXPECT_EQ(Row(atEnd, 20), FileLine(18));
  EXPECT_EQ(atEnd.attr(2, 20), Attr(kBlack, kCyan));
  EXPECT_EQ(atEnd.attr(2, 21), Attr(kCyan, kBlack));
}

TEST_F(StatisticsEditorTest, UpAtTheVeryFirstFileDoesNothing) {
  fx.makeBase(45);
  backend.key(kKeyUp);
  run();
  EXPECT_EQ(editor.pageStart(), 0);
  EXPECT_EQ(editor.cursorRow(), 0);
  EXPECT_EQ(editor.reads().pageLoads, 1);
}

TEST_F(StatisticsEditorTest, PageUpReturnsAndStopsAtTheFirstPage) {
  fx.makeBase(45);
  down(3);
  // Row 3 is kept through PgDn and the first PgUp; the second PgUp finds no earlier page. That
  // makes three loads: the start, the page at 19 and the return to 0.
  backend.keys({kKeyPgDn, kKeyPgUp, kKeyPgUp});
  run();
  EXPECT_EQ(editor.pageStart(), 0);
  EXPECT_EQ(editor.cursorRow(), 3);
  EXPECT_EQ(Row(atEnd, 2), FileLine(0));
  EXPECT_EQ(editor.reads().pageLoads, 3);
}

TEST_F(StatisticsEditorTest, PageDownStopsWhereNoFurtherPageBegins) {
  fx.makeBase(45); // pages at 0, 19 and 38
  // The third PgDn is refused because 38 + 19 = 57 is past the last position, 44. The page at 38
  // holds files 38 to 44, seven lines on rows 2 to 8.
  backend.keys({kKeyPgDn, kKeyPgDn, kKeyPgDn});
  run();
  EXPECT_EQ(editor.pageStart(), 38);
  EXPECT_EQ(Row(atEnd, 8), FileLine(44));
  EXPECT_EQ(atEnd.row(9), std::string(80, ' '));
}

TEST_F(StatisticsEditorTest, EditingTheLastFileKeepsTheHighlightOnIt) {
  fx.makeBase(21);
  const std::string before = fx.infoFile();
  backend.keys({kKeyPgDn, kKeyDown}).text("Last one").key(kKeyEnter);
  run();
  EXPECT_EQ(editor.pageStart(), 19);
  EXPECT_EQ(editor.cursorRow(), 1);
  EXPECT_EQ(Row(atEnd, 3), EntryText(FixtureFileName(20), "Last one"));
  std::string expected = before;
  // File 20 has description record 21, which starts at byte 21 * 426. Comparing the whole file
  // also shows that no other record changed.
  expected.replace(21 * 426, 426, WithDescription(before.substr(21 * 426, 426), "Last one"));
  EXPECT_EQ(fx.infoFile(), expected);
}

TEST_F(StatisticsEditorTest, TypingReplacesTheDescriptionAndMovesOn) {
  fx.makeBase(5);
  const std::string index = fx.indexFile();
  Screen whileTyping;
  // The callback sits between two pieces of text, so the copy shows the field still open with only
  // "Ne" typed.
  backend.text("Ne").then([&](const Screen &s) { whileTyping = s; }).text("w text ").key(kKeyEnter);
  run();
  // The field starts on a cleared line at column 15; the old description is gone from view.
  EXPECT_EQ(whileTyping.text(2, 2, 64), EntryText(FixtureFileName(0), "Ne"));
  EXPECT_EQ(whileTyping.attr(2, 2), Attr(kCyan, kBlack));
  // The field starts at column 15, so two characters leave the cursor at 17.
  EXPECT_EQ(whileTyping.cursor.col, 17);
  // The trailing space typed is part of the saved text; the entry's own description below shows it
  // where the padded row cannot.
  EXPECT_EQ(Row(atEnd, 2), EntryText(FixtureFileName(0), "New text "));
  EXPECT_EQ(atEnd.attr(2, 2), Attr(kCyan, kBlack));
  EXPECT_EQ(editor.cursorRow(), 1);
  EXPECT_EQ(editor.entry(0).info.description.get(), "New text ");
  EXPECT_EQ(fx.indexFile(), index) << "the index file is never written";
}

// Esc gives editDescription() an empty text, so nothing is saved and the old description is drawn
// again. The cursor still moves on, from row 2 to row 3.
TEST_F(StatisticsEditorTest, EscInTheFieldWritesNothingAndMovesOn) {
  fx.makeBase(5);
  const std::string before = fx.infoFile();
  down(2);
  backend.text("Gone").key(kKeyEsc);
  run();
  EXPECT_EQ(fx.infoFile(), before);
  EXPECT_EQ(editor.cursorRow(), 3);
  EXPECT_EQ(Row(atEnd, 4), FileLine(2));
}

// Tab is neither 0, Esc nor Enter, so the key loop opens the field with it, but it adds no
// character of its own: the saved text is just "x".
TEST_F(StatisticsEditorTest, AnEditStartedByTabBeginsEmpty) {
  fx.makeBase(2);
  const std::string before = fx.infoRecordBytes(1);
  backend.key(kKeyTab).text("x").key(kKeyEnter);
  run();
  EXPECT_EQ(fx.infoRecordBytes(1), WithDescription(before, "x"));
}

// Enter is passed over by the key loop itself. The other three arrive as extended keys for which
// onExtendedKey() has no case.
TEST_F(StatisticsEditorTest, EnterAndOtherExtendedKeysDoNothing) {
  fx.makeBase(5);
  const std::string before = fx.infoFile();
  backend.keys({kKeyEnter, kKeyLeft, kKeyF1, kKeyHome});
  run();
  EXPECT_EQ(editor.cursorRow(), 0);
  EXPECT_EQ(fx.infoFile(), before);
}

TEST_F(StatisticsEditorTest, OutOfOrderInfoRecordsAreReadAndWrittenWhereTheyPoint) {
  // The list gives the description record of each file in index order: file 0 has record 3, file 1
  // record 1 and file 2 record 2.
  fx.makeBase(3, {3, 1, 2});
  const std::string before = fx.infoFile();
  backend.text("Third record").key(kKeyEnter);
  run();
  // File 0's index record names description record 3, the fixture's record of file 2.
  EXPECT_EQ(Row(atEnd, 2), EntryText(FixtureFileName(0), "Third record"));
  EXPECT_EQ(Row(atEnd, 3), EntryText(FixtureFileName(1), FixtureDescription(0)));
  EXPECT_EQ(Row(atEnd, 4), EntryText(FixtureFileName(2), FixtureDescription(1)));
  std::string expected = before;
  // The save must follow the record number in the index to byte 3 * 426 = 1278, and not go by the
  // file's place in the list.
  expected.replace(3 * 426, 426, WithDescription(before.substr(3 * 426, 426), "Third record"));
  EXPECT_EQ(fx.infoFile(), expected);
}

TEST_F(StatisticsEditorTest, EntriesThatCannotBeReadAreEmptyAndNeverWritten) {
  // File 1 names the header, file 2 a record past the end; the index holds 4 of the 6 files.
  fx.makeBase(4, {1, 0, 99, 4});
  // The count promises six files but the index has four records, so entries 4 and 5 get no index
  // record at all.
  fx.setFileCount(6);
  const std::string before = fx.infoFile();
  // On an entry that is not loaded each letter returns from editDescription() at once, so no field
  // opens and the Enter goes to the list, which ignores it.
  backend.key(kKeyDown).text("bad").key(kKeyEnter);
  // Alt-E opens no window on entry 2 either, so these letters also reach the list one by one.
  // Three more presses of Down then lead to entry 5.
  backend.key(kKeyDown).key(kKeyAltE).text("bad").key(kKeyEnter);
  down(3);
  backend.text("bad").key(kKeyEnter);
  run();
  EXPECT_EQ(fx.infoFile(), before);
  for (int e : {1, 2, 4, 5}) {
    EXPECT_FALSE(editor.entry(e).loaded) << e;
  }
  EXPECT_EQ(Row(atEnd, 3), std::string(63, ' '));
  EXPECT_EQ(Row(atEnd, 4), std::string(63, ' '));
  EXPECT_EQ(Row(atEnd, 5), FileLine(3));
  EXPECT_EQ(editor.cursorRow(), 5);
  EXPECT_EQ(atEnd.attr(2, 7), Attr(kBlack, kCyan)) << "the highlight shows on an empty entry";
}

TEST_F(StatisticsEditorTest, TwoEntriesNamingOneRecordShareTheSave) {
  fx.makeBase(2, {1, 1});
  // The second edit is given up with Esc, so row 3 is drawn again from the entry in page_. Had
  // shareRecord() not copied the first save there, the old description would come back.
  backend.text("Shared").key(kKeyEnter).text("Other").key(kKeyEsc);
  run();
  EXPECT_EQ(Row(atEnd, 3), EntryText(FixtureFileName(1), "Shared"));
  EXPECT_EQ(editor.entry(1).info.description.get(), "Shared");
}

TEST_F(StatisticsEditorTest, AFailedSaveIsShownAndThePageKeepsTheFile) {
  fx.makeBase(3);
  const std::string header = fx.infoFile().substr(0, 426);
  Screen box;
  Screen retry;
  // Cuts the description file down to its header while the field is open, so record 1 no longer
  // exists when Enter tries to save it.
  backend.text("Lost").then([&](const Screen &) { fx.writeInfoFile(header); }).key(kKeyEnter);
  // This Enter closes the error box; the next copy of the screen is taken with the field open
  // again.
  backend.then([&](const Screen &s) { box = s; }).key(kKeyEnter);
  // The line is offered again with the text typed; Esc gives up.
  backend.then([&](const Screen &s) { retry = s; }).key(kKeyEsc);
  run();
  EXPECT_NE(box.row(11).find("The description could not be saved!"), std::string::npos);
  EXPECT_NE(box.row(12).find("The description record of F00000.ZIP cannot be read."),
            std::string::npos);
  EXPECT_EQ(retry.text(2, 15, 18), "Lost");
  EXPECT_EQ(fx.infoFile(), header) << "nothing was appended behind the header";
  // The page still holds the record as it was loaded, so giving up brings the old description back
  // on the line, and the cursor moves on as after any edit.
  EXPECT_EQ(Row(atEnd, 2), FileLine(0));
  EXPECT_EQ(editor.cursorRow(), 1);
}

// A save in either editor is in the area's history first, and `cvfbedit undo` puts the record
// back as it was.
TEST_F(StatisticsEditorTest, ASaveOfEitherEditorIsUndoneFromTheHistory) {
  fx.makeBase(3);
  const std::string before = fx.infoRecordBytes(1);
  backend.text("A typo").key(kKeyEnter);
  // The first save moved the cursor to file 1, so this edit goes to record 2 and leaves record 1
  // with the typo alone. The two Enters end the window with a save.
  backend.key(kKeyAltE).text("Another").key(kKeyEnter).key(kKeyEnter);
  run();
  ASSERT_NE(fx.infoRecordBytes(1), before);
  const filebase::HistoryContents history = filebase::ReadHistory(fx.dos, fx.board.dataDir(), 1);
  // One entry for each save, in the order they were made.
  ASSERT_EQ(history.entries.size(), 2u);
  EXPECT_EQ(history.entries[0].kind, "save");
  EXPECT_EQ(history.entries[0].action, kStatisticsSaveAction);
  EXPECT_EQ(history.entries[1].action, kExtendedSaveAction);
  // The entry holds the description field the save wrote, as it was before.
  const filebase::HistoryRecord &saved = history.entries[0].records.at(0);
  const std::size_t at = offsetof(filebase::FileInfoRecord, description);
  ASSERT_EQ(saved.written.size(), 1u);
  EXPECT_EQ(saved.written[0].offset, at);
  EXPECT_EQ(saved.written[0].size, sizeof(filebase::FileInfoRecord::description));
  // Only the span the entry lists as written is compared with the bytes from before the run.
  EXPECT_EQ(bbsdata::BytesOf(saved.info).substr(at, saved.written[0].size),
            before.substr(at, saved.written[0].size));

  maintenance::UndoRequest request;
  // The same request is used twice for the two saves. Each undo must put back one record, and
  // after both of them record 1 is as it was before the run.
  for (int undo = 0; undo < 2; ++undo) {
    const maintenance::UndoReport report = maintenance::UndoHistoryEntry(fx.board, request);
    ASSERT_EQ(report.refusal, maintenance::UndoRefusal::kNone);
    EXPECT_EQ(report.count(maintenance::UndoOutcome::kRestored), 1u);
  }
  EXPECT_EQ(fx.infoRecordBytes(1), before);
}

TEST_F(StatisticsEditorTest, AltEEditsTheExtendedDescriptionOverTheList) {
  fx.makeBase(3);
  const std::string before = fx.infoRecordBytes(2);
  Screen beforeWindow;
  backend.key(kKeyDown).then([&](const Screen &s) { beforeWindow = s; }).key(kKeyAltE);
  backend.text("New line 1").key(kKeyEnter).key(kKeyEnter);
  run();
  // The same screen as before the window opened, so the list behind it is restored and the
  // highlight has not moved on.
  EXPECT_EQ(atEnd, beforeWindow);
  const FileInfoRecord &info = editor.entry(1).info;
  EXPECT_EQ(info.extendedLines[0].get(), "New line 1");
  // The second line was left with Enter and nothing typed, so it must keep its text.
  EXPECT_EQ(info.extendedLines[1].get(), "Extended 2 of 1");
  std::string expected = before;
  expected[171] = 10;
  expected.replace(172, 10, "New line 1");
  EXPECT_EQ(fx.infoRecordBytes(2), expected);
}

// A page loaded, then a pack from cron drops the first file and renumbers the base: the text
// typed on a line lands on that line's file, wherever the pack put it, and no other record
// changes. Between them another writer changed the file's extended lines in place (a
// `describe --force`): they survive, since only the description is written.
class StatisticsEditorBesidePackTest : public StatisticsEditorTest {
protected:
  void SetUp() override {
    StatisticsEditorTest::SetUp();
    fx.makeBase(4);
    areaDir = fx.dir.str() + "/FILES/";
    for (int f : {1, 2, 3}) // F00000.ZIP is gone from the directory
      fx.dir.write("FILES/" + FixtureFileName(f), "bytes");
  }

  // Meant to be called from a callback, so the base is replaced while the editor still holds a
  // page of the old one. Dropping the first file moves each later one forward: F00002.ZIP goes
  // from position 2 to 1.
  void packFromCron() {
    const maintenance::PackReport report =
        maintenance::PackBaseFiles(fx.dos, fx.board.dataDir(), fx.area(), areaDir, {});
    ASSERT_TRUE(report.replaced);
    ASSERT_EQ(report.droppedRecords, 1);
  }

  // The description record of the packed base that file f's index record names.
  FileInfoRecord packedInfoOf(int f) {
    const std::string index = fx.indexFile();
    // Looks for the file by name, since its position and record number may differ after the pack.
    // The condition admits whole records only, so a partial one at the end would not be read.
    for (std::size_t at = 0; at + sizeof(FileIndexRecord) <= index.size();
         at += sizeof(FileIndexRecord)) {
      FileIndexRecord record;
      // The records are copied out because the string holds plain bytes, not objects that could be
      // used in place.
      std::memcpy(&record, index.data() + at, sizeof record);
      if (record.fileName.get() == FixtureFileName(f)) {
        FileInfoRecord info;
        std::memcpy(&info, fx.infoRecordBytes(record.infoRecordNo.get()).data(), sizeof info);
        return info;
      }
    }
    // A missing file fails the test, but the helper still returns a blank record so that the test
    // can run on.
    ADD_FAILURE() << FixtureFileName(f) << " is not in the packed base";
    return {};
  }

  std::string areaDir;
};

TEST_F(StatisticsEditorBesidePackTest, ASaveLandsOnTheFileOfItsLineAfterAPack) {
  backend.key(kKeyDown).key(kKeyDown); // F00002.ZIP, position 2 when the page was read
  backend.then([&](const Screen &) { packFromCron(); });
  // Queued behind the pack and before the first letter typed, so it changes the new base while the
  // editor's page is still from the old one.
  backend.then([&](const Screen &) {
    // describe --force of another process: new extended lines in F00002's record, in place.
    std::string info = fx.infoFile();
    const std::string index = fx.indexFile();
    FileIndexRecord record;
    std::memcpy(&record, index.data() + 1 * sizeof record, sizeof record); // F00002 now at 1
    ASSERT_EQ(record.fileName.get(), FixtureFileName(2));
    FileInfoRecord described;
    // A description record starts at its number times the record size, the header being number 0.
    const std::size_t at = static_cast<std::size_t>(record.infoRecordNo.get()) * sizeof described;
    std::memcpy(&described, info.data() + at, sizeof described);
    described.extendedLines[0].set("From FILE_ID.DIZ");
    info.replace(at, sizeof described, BytesOf(described));
    fx.writeInfoFile(info);
  });
  Screen status;
  // The screen is copied right after the save, while the status line is up; Up is then the next
  // key, which must clear it.
  backend.text("Retyped").key(kKeyEnter).then([&](const Screen &s) { status = s; }).key(kKeyUp);
  const FileInfoRecord others[] = {FixtureInfo(1), FixtureInfo(3)};
  run();

  const FileInfoRecord saved = packedInfoOf(2);
  EXPECT_EQ(saved.description.get(), "Retyped");
  // The line written by the other process is not in the editor's page, so it survives only if the
  // save leaves the other fields of the record alone.
  EXPECT_EQ(saved.extendedLines[0].get(), "From FILE_ID.DIZ");
  EXPECT_EQ(saved.fileSize.get(), FixtureInfo(2).fileSize.get());
  EXPECT_EQ(BytesOf(packedInfoOf(1)), BytesOf(others[0]));
  EXPECT_EQ(BytesOf(packedInfoOf(3)), BytesOf(others[1]));
  // The message counts files from 1, so position 1 of the packed base is called file 2.
  EXPECT_NE(status.row(24).find("saved to F00002.ZIP, now file 2 of the base"), std::string::npos)
      << status.row(24);
  EXPECT_EQ(atEnd.row(24), std::string(80, ' ')) << "the status goes with the next key";
}

TEST_F(StatisticsEditorBesidePackTest, ASaveOfAFileThePackDroppedIsRefusedWithTheTextKept) {
  backend.then([&](const Screen &) { packFromCron(); }); // F00000.ZIP, on the first line, goes
  Screen box, retry;
  // The first Enter tries to save and brings up the box, and the second closes it. The field then
  // opens again with the text, and Esc gives it up.
  backend.text("Lost?").key(kKeyEnter).then([&](const Screen &s) { box = s; }).key(kKeyEnter);
  backend.then([&](const Screen &s) { retry = s; }).key(kKeyEsc);
  run();
  const std::string index = fx.indexFile();
  const std::string info = fx.infoFile();

  EXPECT_NE(box.row(12).find("F00000.ZIP is no longer in the file base of area 1."),
            std::string::npos)
      << box.row(12);
  EXPECT_EQ(retry.text(2, 15, 19), "Lost?");
  // The first record of the packed base now belongs to another file, so a save by the old position
  // would show up here as a changed record.
  for (int f : {1, 2, 3})
    EXPECT_EQ(BytesOf(packedInfoOf(f)), BytesOf(FixtureInfo(f))) << f;
  // Searching the whole file also covers a record that might have been appended behind the others.
  EXPECT_EQ(info.find("Lost?"), std::string::npos);
}

} // namespace
} // namespace cvfb::screens
