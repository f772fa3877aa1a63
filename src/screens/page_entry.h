// One file of a statistics page and its save: what the statistics editor holds of a file and the
// extended-description editor changes, shared by both so that neither needs the other.
#pragma once

#include "bbsdata/board.h"
#include "filebase/records.h"

#include <string_view>

namespace cvfb::screens {

// One file of the page: its index record and a copy of the description record it names.
struct PageEntry {
  filebase::FileIndexRecord index{};
  filebase::FileInfoRecord info{};
  // True when both records were read from the base. An entry that could not be read is still
  // counted on the page, is drawn empty, and is never written back.
  bool loaded = false;
};

// Writes the entry's whole description record back at its infoRecordNo in the working base's
// description file; the index file is not touched. Refuses, writing nothing, an entry that was
// not loaded and a position outside the file's description records. Sets lastIoResult.
// The record as it is in the file goes to the area's history first (with `action`, the screen
// that saved), so that `cvfbedit undo` can put it back; when the history cannot be written,
// nothing is.
inline constexpr const char *kStatisticsSaveAction = "statistics editor: save";
inline constexpr const char *kExtendedSaveAction = "extended description editor: save";
bool SaveFileInfo(bbsdata::Board &board, const PageEntry &entry,
                  std::string_view action = kStatisticsSaveAction);

} // namespace cvfb::screens
