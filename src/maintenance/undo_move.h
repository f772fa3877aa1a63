// Undoing a move between areas in one step, from either area.
//
// A move leaves two entries: one in the area the files left (each record with the fate
// "moved:<other directory>") and one in the area they reached (fates "added" or
// "added:from:<first directory>"). An undo of either reverses the whole move through the move
// itself (move_records.h), the other way: each record still as the move wrote it leaves the
// second base (the replace, its image in the second area's history first), its file goes back
// (renamed, or copied, flushed and the original deleted), and it is registered in the first
// base with every field; both areas' totals follow. So the kill guarantee of a move holds for
// its undo: each file registered in exactly one area, or in neither with its file in one of the
// directories and its record in a history; never in both, never lost. A file in neither base
// (a move or an undo cut short) is registered in the first area again as any removed record is.
//
// The undo writes an entry in both histories, each undoing its own side, so that the undo of
// either side afterwards finds nothing left, and the undo of that undo (a pair of the same
// shape, the areas' roles swapped) makes the move again.
#pragma once

#include "bbsdata/board.h"
#include "filebase/history.h"
#include "maintenance/undo_report.h"

#include <functional>
#include <optional>
#include <vector>

namespace cvfb::maintenance {

// The two sides of a move (or of the undo of one): `out` in the area the files left, `in` in
// the area they reached.
struct MovePair {
  unsigned outArea = 0;
  unsigned inArea = 0;
  filebase::HistoryEntry out;
  filebase::HistoryEntry in;
  bool askedOut = true; // the undo was asked for `out` (else for `in`)
};

// The pair `entry` of the working area's `history` belongs to: nullopt when it is no move, or
// no other area (the one its fates name) holds the other side with the same records.
std::optional<MovePair> FindMovePair(bbsdata::Board &board,
                                     const std::vector<filebase::HistoryEntry> &history,
                                     const filebase::HistoryEntry &entry);

// How undo reverses an entry on the records alone (undo.cpp), for the files in neither base.
using PlainUndo = std::function<std::optional<UndoReport>(
    bbsdata::Board &board, const UndoRequest &request, const filebase::HistoryEntry &entry,
    UndoReport attempt, bool onlyIfChanges)>;

// Reverses the move of `pair` (see above). `attempt` holds the entry asked for and whether it
// was undone before; nullopt when onlyIfChanges and nothing is left to do.
std::optional<UndoReport> UndoMove(bbsdata::Board &board, const UndoRequest &request,
                                   const MovePair &pair, UndoReport attempt, bool onlyIfChanges,
                                   const PlainUndo &plain);

} // namespace cvfb::maintenance
