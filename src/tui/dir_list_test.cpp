/*
 * Drives the directory list through scripted keys and clicks, then checks the ending key, the
 * tags, the highlight and the text and colours left on an in-memory screen. A test that runs the
 * list queues its input first, because run() keeps reading events until one ends the list; the
 * window stays up afterwards, so its rows can still be read. Row formatting alone is tested
 * through formatRow(), which needs no window. Screen positions are absolute, while entry numbers
 * count from 1, so with the list unscrolled entry n stands on row n + 5.
 */
#include "tui/dir_list.h"
#include "tui/headless_backend.h"

#include <gtest/gtest.h>

namespace cvfb::tui {
namespace {

// The list window at (10,5)-(71,20): interior columns 11 to 70, rows 6 to 19.
constexpr int kLeft = 11;
constexpr int kRight = 70;
constexpr int kFirstRow = 6;
constexpr int kLastRow = 19;

// The fixed date and time make the whole row predictable: 22:42 on 7 March 1992 is shown as
// 03/07/1992 and 10:42p.
DirListEntry File(std::string name, int32_t size = 100, uint8_t attr = kDirAttrArchive) {
  DirListEntry e;
  e.name = std::move(name);
  e.size = size;
  e.year = 1992;
  e.month = 3;
  e.day = 7;
  e.hour = 22;
  e.minute = 42;
  e.attr = attr;
  return e;
}

// Numbers start at 1 to match the list's own numbering, so FILE3.ZIP is entry 3.
std::vector<DirListEntry> Files(int n) {
  std::vector<DirListEntry> out;
  for (int i = 1; i <= n; ++i)
    out.push_back(File("FILE" + std::to_string(i) + ".ZIP"));
  return out;
}

class DirListTest : public ::testing::Test {
protected:
  std::string interiorRow(int row) const { return tk.screen().text(row, kLeft, kRight); }
  // Interior columns 4 to 15, the full 12-character name field; expected names must therefore be
  // padded with blanks.
  std::string nameOnRow(int row) const { return tk.screen().text(row, kLeft + 3, kLeft + 14); }
  std::vector<int32_t> taggedEntries() const {
    std::vector<int32_t> out;
    for (int32_t i = 1; i <= list.entryCount(); ++i)
      if (list.tagged(i))
        out.push_back(i);
    return out;
  }

  // The order of these three matters: the list refers to the toolkit, which is built on the
  // backend. Members are destroyed in reverse, so the list can still take down its window.
  HeadlessBackend backend;
  Toolkit tk{backend};
  DirList list{tk};
};

// With one entry, Space tags it and has nowhere to move, so the row checked is both tagged and
// highlighted.
TEST_F(DirListTest, FileRowShowsTagNameSizeDateTimeAndAttributes) {
  list.setEntries({File("GAME.ZIP", 123456, kDirAttrReadOnly | kDirAttrArchive)});
  backend.keys({kKeySpace, kKeyEnter});
  list.run();
  EXPECT_EQ(interiorRow(kFirstRow),
            " √ GAME.ZIP          123456  03/07/1992  10:42p  R--A       ");
}

TEST_F(DirListTest, TimesUseTheTwelveHourClock) {
  struct Case {
    uint8_t hour, minute;
    const char *shown;
  } cases[] = {{0, 5, "12:05a"}, {9, 7, " 9:07a"}, {12, 0, "12:00p"}, {23, 59, "11:59p"}};
  for (const Case &c : cases) {
    DirListEntry e = File("A.TXT");
    e.hour = c.hour;
    e.minute = c.minute;
    list.setEntries({e});
    // The time starts at column 42 counted from 1, hence offset 41; in the same way the attributes
    // are at 49 and the size at 17.
    EXPECT_EQ(list.formatRow(1, false, 60).substr(41, 6), c.shown) << int{c.hour};
  }
}

TEST_F(DirListTest, AttributeLettersAndDirectorySize) {
  struct Case {
    uint8_t attr;
    const char *letters;
  } cases[] = {{0, "----"},
               {kDirAttrReadOnly, "R---"},
               {kDirAttrHidden, "-H--"},
               {kDirAttrSystem, "--S-"},
               {kDirAttrArchive, "---A"},
               {kDirAttrReadOnly | kDirAttrHidden | kDirAttrSystem | kDirAttrArchive, "RHSA"}};
  for (const Case &c : cases) {
    list.setEntries({File("A.TXT", 5, c.attr)});
    EXPECT_EQ(list.formatRow(1, false, 60).substr(49, 4), c.letters) << int{c.attr};
  }
  list.setEntries({File("SUB", 0, kDirAttrDirectory)});
  EXPECT_EQ(list.formatRow(1, false, 60).substr(17, 10), "     <DIR>");
}

// The largest int32_t has ten digits and fills the size column exactly, leaving the two blanks
// before the date at column 30.
TEST_F(DirListTest, LargestSizeFitsItsColumn) {
  list.setEntries({File("BIG.DAT", 2147483647)});
  EXPECT_EQ(list.formatRow(1, false, 60).substr(17, 12), "2147483647  ");
}

// The placeholder counts as an entry and can be tagged, so a caller must compare the name to tell
// it from a file. Its row has no size, date or attributes: 3 columns of pointer and tag plus 23 of
// text make the 26 taken from 60.
TEST_F(DirListTest, EmptyDirectoryGivesTheNoFilesEntry) {
  list.setEntries({});
  backend.keys({kKeySpace, kKeyF10});
  EXPECT_EQ(list.run(), kKeyF10);
  EXPECT_EQ(list.entryCount(), 1);
  EXPECT_EQ(list.fileName(1), "No Files");
  EXPECT_TRUE(list.tagged(1));
  EXPECT_EQ(interiorRow(kFirstRow), std::string(" √ No matching files found") +
                                        std::string(60 - 26, ' '));
}

TEST_F(DirListTest, SpaceTogglesAndMovesDown) {
  list.setEntries(Files(4));
  // Tags 1, tags 2, goes back from 3 to 2 and untags it, then moves on to 3 again.
  backend.keys({kKeySpace, kKeySpace, kKeyUp, kKeySpace, kKeyEnter});
  list.run();
  EXPECT_EQ(taggedEntries(), (std::vector<int32_t>{1}));
  EXPECT_EQ(list.highlighted(), 3);
}

TEST_F(DirListTest, SpaceOnTheLastEntryStaysThere) {
  list.setEntries(Files(2));
  // The move after the first Space is held at the last entry, so the second Space hits the same
  // entry and takes its tag off.
  backend.keys({kKeyEnd, kKeySpace, kKeySpace, kKeyEnter});
  list.run();
  EXPECT_EQ(taggedEntries(), (std::vector<int32_t>{}));
  EXPECT_EQ(list.highlighted(), 2);
}

TEST_F(DirListTest, AltTTagsAllAndAltUUntagsAll) {
  list.setEntries(Files(30));
  backend.keys({kKeyAltT, kKeyEnter});
  list.run();
  EXPECT_EQ(taggedEntries().size(), 30u);
  // Row 19 shows entry 14, so the tags are seen to be drawn down to the bottom of the page.
  EXPECT_EQ(tk.screen().text(kLastRow, kLeft + 1, kLeft + 1), "√");

  // A second run carries on with the same tags and highlight. Alt-T did not move the bar, so Space
  // here tags entry 1.
  backend.keys({kKeyAltU, kKeySpace, kKeyEnter});
  list.run();
  EXPECT_EQ(taggedEntries(), (std::vector<int32_t>{1}));
}

TEST_F(DirListTest, EnterTagsNothing) {
  list.setEntries(Files(3));
  backend.keys({kKeyDown, kKeyEnter});
  EXPECT_EQ(list.run(), kKeyEnter);
  EXPECT_TRUE(taggedEntries().empty());
}

TEST_F(DirListTest, EndingKeysAreReported) {
  struct Case {
    Key key;
    // Plain numbers pin the values of the key constants, which comparing a constant with itself
    // would not.
    int code;
  } cases[] = {{kKeyEsc, 27}, {kKeyEnter, 13}, {kKeyF10, 324}};
  for (const Case &c : cases) {
    DirList l{tk};
    l.setEntries(Files(3));
    backend.keys({kKeyDown, c.key});
    EXPECT_EQ(l.run(), c.code);
    EXPECT_EQ(l.lastKey(), c.code);
    // Nothing left in the queue means that Down was read without ending the list and the key after
    // it did.
    EXPECT_EQ(backend.remaining(), 0u);
  }
}

TEST_F(DirListTest, CloseIconEndsWith600) {
  list.setEntries(Files(3));
  // The icon covers columns 12 to 14 of the top border; column 13 is its middle.
  backend.click(13, 5);
  EXPECT_EQ(list.run(), 600);
  EXPECT_EQ(list.lastKey(), kKeyCloseIcon);
}

TEST_F(DirListTest, OtherKeysAndClicksDoNotEndTheList) {
  list.setEntries(Files(3));
  // The clicks fall outside the window, on the border beside the icon, and on an interior row
  // below the three entries. None may end the list, so run() goes on reading until the script is
  // exhausted and the exception is the expected outcome.
  backend.keys({'a', kKeyF1, kKeyLeft}).click(1, 1).click(16, 5).click(40, kLastRow);
  EXPECT_THROW(list.run(), ScriptExhausted);
}

// A page is 14 rows, so with 30 entries the list can scroll no further than FILE17 at the top.
// Paging moves bar and top together by 14: the first PgDn gives 15 and FILE15, the second gives 29
// but stops the top at FILE17. PgUp from the end goes from 30 to 16 and from FILE17 to FILE3.
TEST_F(DirListTest, ScrollsPastTheWindowHeight) {
  list.setEntries(Files(30));
  struct Case {
    std::vector<Key> moves;
    int32_t highlighted;
    const char *topName;
  } cases[] = {
      {{}, 1, "FILE1.ZIP   "},
      {std::vector<Key>(14, kKeyDown), 15, "FILE2.ZIP   "},
      {{kKeyEnd}, 30, "FILE17.ZIP  "},
      {{kKeyEnd, kKeyHome}, 1, "FILE1.ZIP   "},
      {{kKeyPgDn}, 15, "FILE15.ZIP  "},
      {{kKeyPgDn, kKeyPgDn}, 29, "FILE17.ZIP  "},
      {{kKeyPgDn, kKeyPgDn, kKeyPgDn}, 30, "FILE17.ZIP  "},
      {{kKeyEnd, kKeyPgUp}, 16, "FILE3.ZIP   "},
      {{kKeyPgUp, kKeyUp}, 1, "FILE1.ZIP   "},
  };
  for (const Case &c : cases) {
    DirList l{tk};
    l.setEntries(Files(30));
    for (Key k : c.moves)
      backend.key(k);
    backend.key(kKeyEnter);
    l.run();
    EXPECT_EQ(l.highlighted(), c.highlighted);
    EXPECT_EQ(nameOnRow(kFirstRow), c.topName) << c.highlighted;
    // The highlighted entry is always on screen.
    int barRows = 0;
    // The leftmost column is enough to find the bar, since a row is written in one colour across
    // its full width.
    for (int row = kFirstRow; row <= kLastRow; ++row)
      if (tk.screen().attr(kLeft, row) == tk.look.menu.textHighlight)
        ++barRows;
    EXPECT_EQ(barRows, 1);
    l.remove();
  }
}

TEST_F(DirListTest, HighlightEntriesAndEmptyRowsHaveTheirColours) {
  // Row colours are read from the look at each drawing, so changing them after the list was
  // constructed works. The window's own colours were copied by the constructor and need
  // setColours() before the window is drawn.
  tk.look.menu.textHighlight = Attr(kBlack, kLightGrey);
  tk.look.menu.textNormal = Attr(kWhite, kBlack);
  tk.look.menu.inactive = Attr(kDarkGrey, kBlack);
  const WindowColours colours{Attr(kBlack, kLightGrey), Attr(kBlue, kLightGrey),
                              Attr(kRed, kLightGrey), Attr(kBlue, kLightGrey)};
  list.setColours(colours);
  list.setTitle("C:\\UPLOAD\\*.*");
  list.setEntries({File("A.ZIP"), File("B.ZIP"), File("SUB", 0, kDirAttrDirectory)});
  backend.keys({kKeyDown, kKeyEnter});
  list.run();
  // Rows 6 to 9 are in turn an ordinary file, the highlighted one, a directory, and an empty row
  // in the window's body colour.
  for (int col = kLeft; col <= kRight; ++col) {
    EXPECT_EQ(tk.screen().attr(col, 6), Attr(kWhite, kBlack)) << col;
    EXPECT_EQ(tk.screen().attr(col, 7), Attr(kBlack, kLightGrey)) << col;
    EXPECT_EQ(tk.screen().attr(col, 8), Attr(kDarkGrey, kBlack)) << col;
    EXPECT_EQ(tk.screen().attr(col, 9), Attr(kBlue, kLightGrey)) << col;
  }
  EXPECT_EQ(tk.screen().text(5, 10, 16), "┌─[■]──");
  EXPECT_EQ(tk.screen().attr(10, 5), Attr(kBlack, kLightGrey));
  EXPECT_EQ(tk.screen().attr(13, 5), Attr(kBlue, kLightGrey));
  EXPECT_EQ(tk.screen().text(5, 34, 46), "C:\\UPLOAD\\*.*");
  EXPECT_EQ(tk.screen().attr(34, 5), Attr(kRed, kLightGrey));
  EXPECT_EQ(tk.screen().text(20, 10, 10), "└");
  EXPECT_EQ(tk.screen().text(20, 71, 71), "┘");
}

TEST_F(DirListTest, MonochromeFramesTheHighlightedEntryWithPointers) {
  tk.look.pointers = true;
  list.setEntries(Files(3));
  backend.keys({kKeyDown, kKeyEnter});
  list.run();
  EXPECT_EQ(tk.screen().text(6, kLeft, kLeft), " ");
  EXPECT_EQ(tk.screen().text(6, kRight, kRight), " ");
  EXPECT_EQ(tk.screen().text(7, kLeft, kLeft), "►");
  EXPECT_EQ(tk.screen().text(7, kRight, kRight), "◄");
  EXPECT_EQ(nameOnRow(7), "FILE2.ZIP   ");
}

// Row 6 holds the highlighted entry, the one that would carry pointers.
TEST_F(DirListTest, ColourDisplayShowsNoPointers) {
  list.setEntries(Files(3));
  backend.keys({kKeyEnter});
  list.run();
  EXPECT_EQ(tk.screen().text(6, kLeft, kLeft), " ");
  EXPECT_EQ(tk.screen().text(6, kRight, kRight), " ");
}

TEST_F(DirListTest, ClickHighlightsAndDoubleClickToggles) {
  list.setEntries(Files(5));
  // Row 8 is the third interior row, hence entry 3.
  backend.click(30, 8).keys({kKeyEnter});
  list.run();
  EXPECT_EQ(list.highlighted(), 3);
  EXPECT_TRUE(taggedEntries().empty());

  // A plain click comes before the double one; just the second toggles, so the tag ends up set.
  backend.click(30, 9).click(30, 9, true).keys({kKeyEnter});
  list.run();
  EXPECT_EQ(list.highlighted(), 4);
  EXPECT_EQ(taggedEntries(), (std::vector<int32_t>{4}));
}

// Row 12 would be entry 7 of 2; the click is dropped before it can move the bar or toggle a tag.
TEST_F(DirListTest, ClickBelowTheLastEntryChangesNothing) {
  list.setEntries(Files(2));
  backend.click(30, 12, true).keys({kKeyEnter});
  list.run();
  EXPECT_EQ(list.highlighted(), 1);
  EXPECT_TRUE(taggedEntries().empty());
}

TEST_F(DirListTest, RemoveRestoresTheScreen) {
  tk.clearScreen(Attr(kWhite, kBlack));
  tk.writeCentred(5, Attr(kLightBlue, kBlack),
                  "Mark multiple files with [SPACE BAR], or single file with [ENTER]");
  // Drawing the list hides the cursor, so a visible shape is set before the screen is copied.
  tk.screen().cursor = Cursor{3, 4, CursorShape::Underline};
  const Screen before = tk.screen();
  list.setEntries(Files(20));
  backend.keys({kKeyAltT, kKeyPgDn, kKeyEnter});
  list.run();
  EXPECT_NE(tk.screen(), before);
  list.remove();
  EXPECT_EQ(tk.screen(), before);
  // A second remove() must leave the screen alone.
  list.remove();
  EXPECT_EQ(tk.screen(), before);
}

TEST_F(DirListTest, DestructorRestoresTheScreen) {
  const Screen before = tk.screen();
  {
    DirList l{tk};
    backend.keys({kKeyEsc});
    l.run();
  }
  EXPECT_EQ(tk.screen(), before);
}

TEST_F(DirListTest, CursorIsHiddenWhileTheListRuns) {
  list.setEntries(Files(2));
  backend.keys({kKeyEnter});
  list.run();
  EXPECT_EQ(backend.presented().cursor.shape, CursorShape::Hidden);
}

TEST_F(DirListTest, EntriesOutsideTheListAreNeitherTaggedNorNamed) {
  list.setEntries(Files(3));
  backend.keys({kKeyAltT, kKeyEnter});
  list.run();
  for (int32_t i : {0, -1, 4, 1000}) {
    EXPECT_FALSE(list.tagged(i)) << i;
    EXPECT_EQ(list.fileName(i), "") << i;
  }
  EXPECT_EQ(list.fileName(3), "FILE3.ZIP");
}

TEST_F(DirListTest, NewEntriesStartUntagged) {
  list.setEntries(Files(3));
  backend.keys({kKeyAltT, kKeyEnter});
  list.run();
  // The window is still up here, so this also redraws the rows at once.
  list.setEntries(Files(2));
  EXPECT_TRUE(taggedEntries().empty());
  EXPECT_EQ(list.highlighted(), 1);
}

// The mask has 72 characters and the 62-column window leaves room for 50: three dots and the last
// 47, of which 38 are Ds. title() still returns the full mask.
TEST_F(DirListTest, LongTitleKeepsClearOfTheCloseIcon) {
  const std::string mask = "C:\\" + std::string(60, 'D') + "\\LAST\\*.*";
  list.setTitle(mask);
  backend.keys({kKeyEnter});
  list.run();
  EXPECT_EQ(list.title(), mask);
  EXPECT_EQ(tk.screen().text(5, 10, 15), "┌─[■]─");
  const std::string top = tk.screen().text(5, 16, 70);
  EXPECT_EQ(top.rfind("...DDDD", 0), 0u) << top;
  EXPECT_NE(top.find("\\LAST\\*.*"), std::string::npos) << top;
}

} // namespace
} // namespace cvfb::tui
