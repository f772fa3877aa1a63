#include "screens/extended_description.h"

#include "screens/field_editor.h"
#include "tui/dialogs.h"

#include <string>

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
constexpr int kEntryHeadingRow = 9;
constexpr int kMarkCol = 3;
constexpr int kBarCol = 4;
constexpr int kFirstBarRow = 10;
constexpr int kBarWidth = 50;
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

// The number of lines entered; each one is stored in the entry as soon as it ends.
std::size_t EnterLines(tui::Toolkit &tk, FileInfoRecord &info) {
  tui::Console &con = tk.console();
  con.setAttr(kBarAttr);
  std::size_t entered = 0;
  while (entered < kExtendedLineCount) {
    con.gotoXY(kBarCol, kFirstBarRow + static_cast<int>(entered));
    const std::string line = EditField(tk, 0, kLineLength);
    if (line.empty())
      break;
    info.extendedLines[entered].set(line);
    ++entered;
  }
  return entered;
}

} // namespace

void EditExtendedDescription(bbsdata::Board &board, tui::Toolkit &tk, PageEntry &entry) {
  if (!entry.loaded)
    return;
  const FileInfoRecord before = entry.info;
  tui::Window window(tk, kWindowRect, tui::BorderStyle::Double,
                     {kBorderAttr, kBodyAttr, kBodyAttr, kBodyAttr});
  window.draw();
  DrawContents(window, entry.info);
  tui::SetNormalCursor(tk);
  const bool saved =
      EnterLines(tk, entry.info) == 0 || SaveFileInfo(board, entry, kExtendedSaveAction);
  window.remove();
  if (saved)
    return;
  entry.info = before;
  tui::ShowErrorBox(tk, "Error", "The extended description could not be saved!");
}

} // namespace cvfb::screens
