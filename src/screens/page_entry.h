// One file of a statistics page and its save: what the statistics editor holds of a file and the
// extended-description editor changes, shared by both so that neither needs the other.
#pragma once

#include "bbsdata/board.h"
#include "filebase/record_update.h"
#include "filebase/records.h"
#include "tui/toolkit.h"

#include <cstdint>
#include <optional>
#include <string>

#include <string_view>

namespace cvfb::screens {

// One file of the page: its index record and a copy of the description record it names, as
// they were read (or last saved).
struct PageEntry {
  filebase::FileIndexRecord index{};
  filebase::FileInfoRecord info{};
  // True when both records were read from the base. An entry that could not be read is still
  // counted on the page, is drawn empty, and is never written back.
  bool loaded = false;
  int64_t position = -1; // the index position it was read at; -1: unknown, found by name
  std::optional<filebase::BaseIdentity> readFrom; // the base it was read from
};

struct SaveResult {
  bool saved = false;
  // Saved, but at another place than the page read it from (a pack renumbered the base
  // meanwhile): the status line says so.
  bool foundElsewhere = false;
  std::string reason; // why it was not saved, for the error box
  std::string status; // what the status line says of a save found elsewhere
};

// Writes the fields `changes` names onto the file's records as the base holds them now, never a
// copy of the whole record (filebase/record_update.h): a describe, a board edit or any other
// field changed meanwhile stays. The file is found by name when the base was replaced or its
// line holds another file now; one no longer in the base is refused, with nothing written. A
// save puts the records as written into the entry. Refuses an entry that was not loaded. The
// record as it is in the file goes to the area's history first (with `action`, the screen that
// saved), so that `cvfbedit undo` can put it back; when the history cannot be written, nothing
// is. Sets lastIoResult.
inline constexpr const char *kStatisticsSaveAction = "statistics editor: save";
inline constexpr const char *kExtendedSaveAction = "extended description editor: save";
SaveResult SaveFileInfo(bbsdata::Board &board, PageEntry &entry,
                        const filebase::RecordChanges &changes,
                        std::string_view action = kStatisticsSaveAction);

// The error box of a save that failed: what could not be saved, and why.
void ShowSaveError(tui::Toolkit &tk, const std::string &what, const std::string &reason);

} // namespace cvfb::screens
