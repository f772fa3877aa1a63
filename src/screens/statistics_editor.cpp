/*
 * Shows a file area as a list of twenty entries a page and writes retyped descriptions back one
 * record at a time. run() checks the base, fills page_ and enters the key loop, which ends at Esc.
 * The highlighted file's position is pageStart_ + cursorRow_; the movement methods keep it between
 * 0 and fileCount_ - 1 and reload when the page turns. An edit goes from the input field through
 * SaveFileInfo into the entry in page_, and from there to other entries naming the same record.
 */
#include "screens/statistics_editor.h"

#include "maintenance/pack.h"
#include "screens/extended_description.h"
#include "screens/field_editor.h"
#include "text/helpers.h"
#include "tui/dialogs.h"

#include <algorithm>
#include <string>

namespace cvfb::screens {

using namespace filebase;

using namespace maintenance;

namespace {

using tui::Attr;

constexpr uint8_t kPlain = Attr(tui::kWhite, tui::kBlack);
constexpr uint8_t kRuleAttr = Attr(tui::kLightRed, tui::kBlack);
constexpr uint8_t kHelpAttr = Attr(tui::kLightBlue, tui::kBlack);
constexpr uint8_t kNameAttr = Attr(tui::kCyan, tui::kBlack);
constexpr uint8_t kNameHighlight = Attr(tui::kBlack, tui::kCyan);
constexpr uint8_t kDescriptionHighlight = Attr(tui::kBlack, tui::kLightGrey);

constexpr uint8_t kRuleChar = 205;
constexpr int kRuleWidth = 78;
constexpr int kTopRuleRow = 1;
constexpr int kFirstEntryRow = 2;
constexpr int kBottomRuleRow = 22;
constexpr int kHelpRow = 23;
constexpr int kStatusRow = 24;
constexpr const char *kHelpLine =
    "[ESC]=Cancel Edit                  [Alt-E]=Edit extended description";

// Columns count from 1: the name takes 2 to 14 and the description 15 to 64, so the padded fields
// meet and a redraw covers both.
constexpr int kNameCol = 2;
constexpr int kNameWidth = 13;
constexpr int kDescriptionCol = 15;
constexpr int kDescriptionWidth = 50;
constexpr int16_t kDescriptionLength = 50;

// An extended key arrives from readKey() as 0 followed by one of the scan codes below; Enter and
// Esc arrive as themselves.
constexpr uint8_t kKeyEnter = 13;
constexpr uint8_t kKeyEsc = 27;
constexpr uint8_t kScanAltE = 18;
constexpr uint8_t kScanUp = 72;
constexpr uint8_t kScanPgUp = 73;
constexpr uint8_t kScanDown = 80;
constexpr uint8_t kScanPgDn = 81;

// Entry 0 is on row 2 and entry 19 on row 21, just above the bottom rule.
int EntryRow(int entry) { return entry + kFirstEntryRow; }

} // namespace

// The area is fixed here, but the file count is read in run(), since recovery may change it. The
// board and toolkit are held by reference and must outlive the editor.
FileStatisticsEditor::FileStatisticsEditor(bbsdata::Board &board, tui::Toolkit &tk)
    : board_(board), tk_(tk), area_(board.working.currentArea) {}

void FileStatisticsEditor::run() {
  // A pack cut short is finished or undone before the base is looked at; finishing one
  // recounts the working record's fileCount.
  // A recovery that failed may leave a new description file beside the old index, whose
  // infoRecordNo values would then name other files' records.
  const bool recovered = RecoveryLeavesBaseUsable(RecoverInterruptedPack(board_));
  fileCount_ = board_.working.currentAreaRecord.fileCount.get();
  // An empty area may have no base files at all, so zero is settled before baseReadable() tries to
  // open them.
  if (fileCount_ == 0) {
    tui::ShowErrorBox(tk_, "Error", "No files to edit!");
    return;
  }
  if (fileCount_ < 0 || !recovered || !baseReadable()) {
    tui::ShowErrorBox(tk_, "Error", "The file base cannot be read!");
    return;
  }
  // drawScreen() clears everything, so the page is drawn after it; loadPage() highlights nothing,
  // so the cursor's entry is drawn again.
  pageStart_ = 0;
  cursorRow_ = 0;
  drawScreen();
  loadPage();
  drawEntry(cursorRow_, true);
  keyLoop();
}

// Tests only that both files open. Bad record numbers inside them are left to readPage(), which
// opens the files anew for each page.
bool FileStatisticsEditor::baseReadable() {
  dos::DataFile<FileIndexRecord> index(board_.dos);
  dos::DataFile<FileInfoRecord> info(board_.dos);
  const bool open = index.openReadOnly(IndexFileName(board_.dataDir(), area_)) &&
                    info.openReadOnly(InfoFileName(board_.dataDir(), area_));
  return open;
}

void FileStatisticsEditor::drawScreen() {
  tk_.console().setAttr(kPlain);
  tk_.clearScreen(kPlain);
  // Parentheses give 78 copies of the character; braces would give a string of two characters.
  const std::string rule(kRuleWidth, static_cast<char>(kRuleChar));
  tk_.writeAt(1, kTopRuleRow, kRuleAttr, rule);
  tk_.writeAt(1, kBottomRuleRow, kRuleAttr, rule);
  tk_.writeAt(1, kHelpRow, kHelpAttr, kHelpLine);
}

// With 21 files the page at 0 gives 21, clamped to 20, and the page at 19 gives 21 - 19 = 2. The
// subtraction is done in 64 bits so that it cannot overflow.
int FileStatisticsEditor::entriesOnPage() const {
  const int64_t left = static_cast<int64_t>(fileCount_) - pageStart_;
  return static_cast<int>(std::clamp<int64_t>(left, 0, kPageSize));
}

void FileStatisticsEditor::loadPage() {
  // Entries that are not read now must count as not loaded, or a file of the previous page could
  // be edited on a blank line.
  page_.fill(PageEntry{});
  const int count = entriesOnPage();
  if (count > 0)
    readPage(count);
  tk_.fill(tui::Rect{1, kFirstEntryRow, tui::kScreenCols, EntryRow(kPageSize - 1)}, ' ', kPlain);
  for (int e = 0; e < count; ++e)
    drawEntry(e, false);
}

// Fills the first count entries of page_; count must not exceed kPageSize, the size of the buffer.
// If a file does not open, the entries stay unloaded and are drawn blank.
void FileStatisticsEditor::readPage(int count) {
  ++reads_.pageLoads;
  // Read-only: a page is only read (its saves go through record_update), and so a read-only
  // board can be browsed.
  dos::DataFile<FileIndexRecord> index(board_.dos);
  dos::DataFile<FileInfoRecord> info(board_.dos);
  if (!index.openReadOnly(IndexFileName(board_.dataDir(), area_)) ||
      !info.openReadOnly(InfoFileName(board_.dataDir(), area_)))
    return;
  std::array<FileIndexRecord, kPageSize> indexRecords{};
  ++reads_.indexReads;
  const int64_t arrived = index.readMany(pageStart_, count, indexRecords.data());
  const int64_t infoRecords = info.count();
  // Taken while both files are open and kept with the entry's position, so a save can tell which
  // base the entry was read from.
  const std::optional<BaseIdentity> readFrom = IdentityOf(index.descriptor(), info.descriptor());
  for (int64_t e = 0; e < arrived; ++e) {
    PageEntry &entry = page_[static_cast<std::size_t>(e)];
    entry.index = indexRecords[static_cast<std::size_t>(e)];
    entry.position = pageStart_ + e;
    entry.readFrom = readFrom;
    const int64_t position = entry.index.infoRecordNo.get();
    // Record 0 is the header. With a header and 4 descriptions the count is 5, so 4 is read and 99
    // is skipped, leaving the entry unloaded.
    if (position < 1 || position >= infoRecords)
      continue;
    ++reads_.infoReads;
    entry.loaded = info.read(position, entry.info);
  }
  index.close();
  info.close();
}

// An unloaded entry is drawn as blanks even if its index record arrived, since it cannot be
// edited.
void FileStatisticsEditor::drawEntry(int e, bool highlighted) {
  const PageEntry &entry = page_[static_cast<std::size_t>(e)];
  const int row = EntryRow(e);
  const std::string name = entry.loaded ? entry.index.fileName.get() : std::string();
  const std::string description = entry.loaded ? entry.info.description.get() : std::string();
  tk_.writeAt(kNameCol, row, highlighted ? kNameHighlight : kNameAttr,
              text::PadRight(name, kNameWidth));
  tk_.writeAt(kDescriptionCol, row, highlighted ? kDescriptionHighlight : kPlain,
              text::PadRight(description, kDescriptionWidth));
  tk_.console().gotoXY(kDescriptionCol + kDescriptionWidth, row);
  tk_.console().setAttr(kPlain);
}

// The line below the help tells of a save that found its file at another place; it goes with
// the next key.
void FileStatisticsEditor::showStatus(const std::string &text) {
  tk_.writeAt(1, kStatusRow, kHelpAttr, text::PadRight(text.substr(0, kRuleWidth), kRuleWidth));
  statusShown_ = true;
}

void FileStatisticsEditor::clearStatus() {
  if (!statusShown_)
    return;
  tk_.fill(tui::Rect{1, kStatusRow, tui::kScreenCols, kStatusRow}, ' ', kPlain);
  statusShown_ = false;
}

void FileStatisticsEditor::keyLoop() {
  for (;;) {
    const uint8_t key = tk_.readKey();
    clearStatus();
    if (key == 0)
      onExtendedKey(tk_.readKey());
    else if (key == kKeyEsc)
      return;
    else if (key != kKeyEnter)
      editDescription(key);
    // Handlers may move the cursor, turn the page or return early; highlighting here serves them
    // all.
    drawEntry(cursorRow_, true);
  }
}

void FileStatisticsEditor::onExtendedKey(uint8_t scan) {
  switch (scan) {
  case kScanUp:
    moveUp();
    break;
  case kScanDown:
    moveDown();
    break;
  case kScanPgUp:
    pageUp();
    break;
  case kScanPgDn:
    pageDown();
    break;
  case kScanAltE:
    editExtendedDescription();
    break;
  default:
    break;
  }
}

void FileStatisticsEditor::moveDown() {
  if (static_cast<int64_t>(pageStart_) + cursorRow_ >= static_cast<int64_t>(fileCount_) - 1)
    return;
  drawEntry(cursorRow_, false);
  // From file 19 at the bottom of the page at 0, the next file is 20, which is row 20 - 19 = 1 of
  // the page at 19.
  if (cursorRow_ == kPageSize - 1) {
    pageStart_ += kPageStep;
    cursorRow_ = 1;
    loadPage();
  } else {
    ++cursorRow_;
  }
}

void FileStatisticsEditor::moveUp() {
  if (static_cast<int64_t>(pageStart_) + cursorRow_ <= 0)
    return;
  drawEntry(cursorRow_, false);
  // Pages start at multiples of 19, so pageStart_ is at least 19 here. Going back from 19 to 0
  // puts file 18 at row 18, with file 19 below it.
  if (cursorRow_ == 0) {
    pageStart_ -= kPageStep;
    cursorRow_ = kPageSize - 2;
    loadPage();
  } else {
    --cursorRow_;
  }
}

void FileStatisticsEditor::pageDown() {
  // Turns only if the next page shows more than the shared file: with 20 files 0 + 19 >= 19 stops,
  // with 21 files 19 < 20 goes on.
  if (static_cast<int64_t>(pageStart_) + kPageStep >= static_cast<int64_t>(fileCount_) - 1)
    return;
  drawEntry(cursorRow_, false);
  pageStart_ += kPageStep;
  // The cursor keeps its row if a file is there. With 21 files row 1 stays (19 + 1 = 20), while
  // row 2 would be position 21 and goes to the top.
  if (static_cast<int64_t>(pageStart_) + cursorRow_ >= fileCount_)
    cursorRow_ = 0;
  loadPage();
}

void FileStatisticsEditor::pageUp() {
  if (pageStart_ < kPageStep)
    return;
  drawEntry(cursorRow_, false);
  // The cursor's row needs no check: an earlier page is full, as its last file begins the page
  // after it.
  pageStart_ -= kPageStep;
  loadPage();
}

// Typing replaces the old description, since the field opens with firstKey alone. An empty result,
// as after Esc, saves nothing, and the cursor moves on either way.
void FileStatisticsEditor::editDescription(uint8_t firstKey) {
  PageEntry &entry = page_[static_cast<std::size_t>(cursorRow_)];
  if (!entry.loaded)
    return;
  drawEntry(cursorRow_, false);
  tui::Console &con = tk_.console();
  con.gotoXY(kDescriptionCol, EntryRow(cursorRow_));
  con.setAttr(kPlain);
  con.clearToEndOfLine();
  std::string text = EditField(tk_, firstKey, kDescriptionLength);
  // A save that fails keeps the text: the line is offered again with it, to save again with
  // Enter or give up with Esc.
  while (!text.empty() && !storeDescription(entry, text)) {
    drawEntry(cursorRow_, false);
    con.gotoXY(kDescriptionCol, EntryRow(cursorRow_));
    con.setAttr(kPlain);
    con.clearToEndOfLine();
    text = EditField(tk_, 0, kDescriptionLength, text);
  }
  // Redrawn from page_, so a saved text appears and an abandoned one gives way to the old
  // description.
  drawEntry(cursorRow_, false);
  moveDown();
}

bool FileStatisticsEditor::storeDescription(PageEntry &entry, const std::string &text) {
  // Only the description is named as changed, so what another process wrote to the record's other
  // fields survives.
  const SaveResult saved = SaveFileInfo(board_, entry, RecordChanges().description(text));
  if (saved.saved) {
    if (saved.foundElsewhere)
      showStatus(saved.status);
    else
      shareRecord(cursorRow_);
    return true;
  }
  // The page shows what the file holds, so the operator sees the change did not stay.
  ShowSaveError(tk_, "The description could not be saved!", saved.reason);
  return false;
}

// The cursor stays on the file, unlike after a one-line edit.
void FileStatisticsEditor::editExtendedDescription() {
  PageEntry &entry = page_[static_cast<std::size_t>(cursorRow_)];
  if (!entry.loaded)
    return;
  const SaveResult saved = EditExtendedDescription(board_, tk_, entry);
  if (saved.foundElsewhere)
    showStatus(saved.status);
  else if (saved.saved)
    shareRecord(cursorRow_);
}

// A damaged index may name one description record from two entries of the page; both copies
// must hold what was saved, or saving the other would put the old text back.
void FileStatisticsEditor::shareRecord(int from) {
  const PageEntry &source = page_[static_cast<std::size_t>(from)];
  for (int e = 0; e < kPageSize; ++e) {
    PageEntry &other = page_[static_cast<std::size_t>(e)];
    if (e == from || !other.loaded ||
        other.index.infoRecordNo.get() != source.index.infoRecordNo.get())
      continue;
    // Only the description record is copied; the other entry keeps its index record and so its own
    // name.
    other.info = source.info;
    drawEntry(e, false);
  }
}

void EditFileStatistics(bbsdata::Board &board, tui::Toolkit &tk) {
  FileStatisticsEditor editor(board, tk);
  editor.run();
}

} // namespace cvfb::screens
