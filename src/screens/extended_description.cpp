/*
 * Lets the user type a new extended description in a window that shows the current lines above
 * empty entry bars. EditExtendedDescription draws the window, collects lines through EnterLines
 * and passes them to SaveFileInfo; when the save fails it shows the reason and starts again with
 * the same lines offered. Entering nothing, or an entry that is not loaded, ends in a default
 * SaveResult.
 */
#include "screens/extended_description.h"

#include "screens/field_editor.h"
#include "tui/dialogs.h"

#include <string>
#include <vector>

namespace cvfb::screens {

using namespace filebase;

namespace {

using tui::Attr;

constexpr tui::Rect kWindowRect{10, 5, 70, 21};
constexpr uint8_t kBorderAttr = Attr(tui::kRed, tui::kLightGrey);
constexpr uint8_t kBodyAttr = Attr(tui::kBlack, tui::kLightGrey);
constexpr uint8_t kCurrentAttr = Attr(tui::kBlue, tui::kLightGrey);
constexpr uint8_t kBarAttr = Attr(tui::kWhite, tui::kBlack);

// Positions within the window's interior.
constexpr int kHeadingCol = 2;
constexpr int kCurrentHeadingRow = 2;
constexpr int kCurrentLineCol = 3;
constexpr int kFirstCurrentLineRow = 3;
// The current lines start at row 3, so at most six fit above this heading.
constexpr int kEntryHeadingRow = 9;
constexpr int kMarkCol = 3;
constexpr int kBarCol = 4;
constexpr int kFirstBarRow = 10;
constexpr int kBarWidth = 50;
// Equal to kBarWidth, so that a full line just fills its bar; change the two together.
constexpr int16_t kLineLength = 50;

constexpr const char *kCurrentHeading = "Current extended description - ";
constexpr const char *kEntryHeading = "Enter new description (blank line finishes edit) - ";

void DrawContents(tui::Window &window, const FileInfoRecord &info) {
  window.writeAt(kHeadingCol, kCurrentHeadingRow, kCurrentAttr, kCurrentHeading);
  for (std::size_t line = 0; line < kExtendedLineCount; ++line)
    window.writeAt(kCurrentLineCol, kFirstCurrentLineRow + static_cast<int>(line), kCurrentAttr,
                   info.extendedLines[line].get());
  window.writeAt(kHeadingCol, kEntryHeadingRow, kBodyAttr, kEntryHeading);
  for (std::size_t line = 0; line < kExtendedLineCount; ++line) {
    const int row = kFirstBarRow + static_cast<int>(line);
    window.writeAt(kMarkCol, row, kBodyAttr, ":");
    window.writeAt(kBarCol, row, kBarAttr, std::string(kBarWidth, ' '));
  }
}

// The lines entered, from the first; `retry` holds the lines of a save that failed, each one
// offered again in its bar.
std::vector<std::string> EnterLines(tui::Toolkit &tk, const std::vector<std::string> &retry) {
  tui::Console &con = tk.console();
  con.setAttr(kBarAttr);
  std::vector<std::string> entered;
  while (entered.size() < kExtendedLineCount) {
    con.gotoXY(kBarCol, kFirstBarRow + static_cast<int>(entered.size()));
    // Beyond the end of `retry` a bar starts empty: with two lines kept, the third offers nothing.
    const std::string again = entered.size() < retry.size() ? retry[entered.size()] : "";
    std::string line = EditField(tk, 0, kLineLength, again);
    // A blank line ends the entry even when `retry` holds more: clearing the second of three
    // offered lines keeps just the first.
    if (line.empty())
      break;
    entered.push_back(std::move(line));
  }
  return entered;
}

} // namespace

SaveResult EditExtendedDescription(bbsdata::Board &board, tui::Toolkit &tk, PageEntry &entry) {
  std::vector<std::string> retry;
  while (entry.loaded) {
    // Built anew on each pass, because the window is removed before the error box appears.
    tui::Window window(tk, kWindowRect, tui::BorderStyle::Double,
                       {kBorderAttr, kBodyAttr, kBodyAttr, kBodyAttr});
    window.draw();
    DrawContents(window, entry.info);
    tui::SetNormalCursor(tk);
    const std::vector<std::string> lines = EnterLines(tk, retry);
    // A blank first line means no save is attempted, so this window cannot be used to clear a
    // description.
    if (lines.empty()) {
      window.remove();
      break;
    }
    // Only the lines entered are written: a line the window did not reach keeps what the
    // base holds now, whatever the page read.
    RecordChanges changes;
    // Entered line k replaces stored line k: after two lines, `changes` holds 0 and 1 and leaves
    // the others out.
    for (std::size_t k = 0; k < lines.size(); ++k)
      changes.extendedLine(k, lines[k]);
    const SaveResult saved = SaveFileInfo(board, entry, changes, kExtendedSaveAction);
    window.remove();
    if (saved.saved)
      return saved;
    ShowSaveError(tk, "The extended description could not be saved!", saved.reason);
    retry = lines;
  }
  return {};
}

} // namespace cvfb::screens
