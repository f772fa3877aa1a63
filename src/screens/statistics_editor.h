// The file statistics editor: the files of the working base as a full-screen list of name and
// one-line description, browsed a line or a page at a time, with the description of the
// highlighted file retyped by typing and its extended description edited with Alt-E. Every
// change is written to the description file at once, one record at a time.
//
// Only one page of twenty files is held. Consecutive pages overlap by one file: the page step
// is one less than the page size, so the last file of a page is the first of the next.
#pragma once

#include "bbsdata/board.h"
#include "screens/page_entry.h"
#include "tui/toolkit.h"

#include <array>
#include <cstdint>
#include <string>

namespace cvfb::screens {

inline constexpr int kPageSize = 20;
inline constexpr int kPageStep = kPageSize - 1;

// Reads issued by page loads, to show that a page costs the same whatever the base's size.
struct PageReads {
  int64_t pageLoads = 0;
  int64_t indexReads = 0; // one positioned read of all the page's index records per load
  int64_t infoReads = 0;  // one positioned read per description record
};

class FileStatisticsEditor {
public:
  FileStatisticsEditor(bbsdata::Board &board, tui::Toolkit &tk);

  // The whole operation: refuses an empty or unreadable base with an error box, otherwise shows
  // the list from the first file and runs the keys until Esc.
  void run();

  // Reads the page that begins at pageStart and draws it on rows 2 to 21.
  void loadPage();
  // Draws one entry on its row from column 2, highlighted or in its normal colours.
  void drawEntry(int entry, bool highlighted);

  int32_t pageStart() const { return pageStart_; }
  int cursorRow() const { return cursorRow_; }
  const PageEntry &entry(int e) const { return page_[static_cast<std::size_t>(e)]; }
  const PageReads &reads() const { return reads_; }

private:
  bool baseReadable();
  void drawScreen();
  void keyLoop();
  void onExtendedKey(uint8_t scan);
  void moveDown();
  void moveUp();
  void pageDown();
  void pageUp();
  void editDescription(uint8_t firstKey);
  void editExtendedDescription();
  bool storeDescription(PageEntry &entry, const std::string &text);
  void showStatus(const std::string &text);
  void clearStatus();
  void shareRecord(int from);
  int entriesOnPage() const;
  void readPage(int count);

  bbsdata::Board &board_;
  tui::Toolkit &tk_;
  uint8_t area_;
  int32_t fileCount_ = 0;
  std::array<PageEntry, kPageSize> page_{};
  int32_t pageStart_ = 0;
  int cursorRow_ = 0;
  PageReads reads_;
  bool statusShown_ = false;
};

// The main menu's entry: one run of the editor on the working base.
void EditFileStatistics(bbsdata::Board &board, tui::Toolkit &tk);

} // namespace cvfb::screens
