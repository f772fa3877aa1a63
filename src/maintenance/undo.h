// Undoing an entry of an area's history onto the base as it is now, beside the live board: no
// old file is ever put back. What an entry removed is registered again (appended as adding files
// appends, with its own description, uploader, date and size) where its file is in the area
// directory, after moving it back from where offline moved it; an overwritten description is
// put back on the record of the same file, found by name, when that record still holds what the
// change wrote; a record an undo registered is dropped again (undo of an undo). An overwrite the
// history holds field by field is compared and put back field by field: only the bytes of the
// fields the change wrote are written, onto the record as it is now, so that the board's
// rewrites of its other fields since (a download counted) stay; a field changed again since
// leaves the whole record alone.
//
// Every record is compared with the base first, so an undo is safe to repeat: what is as it
// was is left alone, and an entry that a crash left for a change never made is recognised the
// same way. What cannot be undone is said per record and changes nothing for it. The undo's
// own entry (kind "undo") is appended before any of its changes, so it can be undone in turn.
// Either side of a move between areas is undone as the whole move (undo_move.h).
#pragma once

#include "bbsdata/board.h"
#include "maintenance/record_history.h"
#include "maintenance/undo_report.h"

namespace cvfb::maintenance {

// Undoes an entry of the working area's history (see above).
UndoReport UndoHistoryEntry(bbsdata::Board &board, const UndoRequest &request);

} // namespace cvfb::maintenance
