// What an undo is asked for and what it tells, per record of the entry undone: shared by the
// undo of every kind of entry (undo.h) and the undo of a move between areas (undo_move.h).
#pragma once

#include "dos/dos.h"
#include "filebase/history.h"
#include "filebase/records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cvfb::maintenance {

enum class UndoOutcome {
  kRegistered,   // the record is in the base again (appended)
  kMovedBack,    // the file came back from where offline moved it, and was registered
  kRestored,     // the fields the change wrote are back, as they were, on the file's record
  kReordered,    // the record is back at the place it had before a change of order (a sort)
  kRemoved,      // a record an undo had registered was dropped again
  kRemovedMoved, // the same, its file moved back to where offline had put it
  kAsItWas,      // nothing to do: the base already is as it was before the entry
  kFileDeleted,  // the file was deleted: nothing to register
  kFileGone,     // the file is neither in the area directory nor where it was moved
  kRecordGone,   // no record of the file is left to put the description back on
  kChangedSince, // the record was changed again since the entry: left alone
  kNameTaken,    // a move back is refused: the area's directory or base holds the name
  kFailed,       // a write failed; ioResult says why
};

// A stable lower-case identifier: "registered", "moved-back", "restored", "reordered", "removed",
// "removed-moved", "as-it-was", "file-deleted", "file-gone", "record-gone", "changed-since",
// "name-taken", "failed".
const char *UndoOutcomeName(UndoOutcome outcome);
// What a sysop reads: "registered again", "the file was deleted", ...
std::string UndoOutcomeText(UndoOutcome outcome, bool dryRun);
bool UndoOutcomeChanges(UndoOutcome outcome);
bool UndoOutcomeFails(UndoOutcome outcome); // cannot be undone, or failed

struct UndoneRecord {
  std::string name;
  UndoOutcome outcome = UndoOutcome::kAsItWas;
  std::string detail; // where the file was looked for, the directory it came back from
  // For kChangedSince and a restore: the description record now and the one the entry holds.
  std::optional<filebase::FileInfoRecord> now;
  std::optional<filebase::FileInfoRecord> then;
  filebase::HistoryRecord record; // the entry's record
};

enum class UndoRefusal {
  kNone,
  kNoWorkingRecord,    // the area record cannot be read
  kHistoryUnreadable,  // the history file exists and cannot be read
  kNothingToUndo,      // the history holds no entry that is not undone
  kNoSuchEntry,        // the id names no entry of the history (never made, or trimmed)
  kBaseCannotBeOpened, // the base cannot be opened (in use, damaged, an interrupted pack)
  kBaseTakesNoFiles,   // its index names descriptions it does not hold: repair first
  kHistoryNotWritten,  // the undo's own entry could not be written: nothing was changed
};

// The moments of an undo, for an observer (and the tests that stop an undo there).
enum class UndoStep {
  kHistoryWritten, // the undo's own entry is on the disk
  kFileMoved,      // a file came back from, or went back to, where offline had put it
  kRecordWritten,  // a description put back, or a record appended
  kRecordsDropped, // the records of an undone undo dropped again
  kTotalsWritten,
};

struct UndoRequest {
  // nullopt: the newest entry that is no undo and is not undone, or an undone one that is not
  // yet all as it was before it (an undo cut short by a crash is finished so)
  std::optional<uint64_t> id;
  bool dryRun = false;
  std::string action; // the command line, for the undo's own entry
  // For a record whose description was unknown: the one adding files would make.
  std::string uploaderName;
  std::string dateText;
  std::function<void(UndoStep)> onStep;
  bool copyAlways = false; // a move undone copies its files back even on one file system (tests)
};

struct UndoReport {
  UndoRefusal refusal = UndoRefusal::kNone;
  uint16_t ioResult = dos::kIoOk;
  filebase::HistoryEntry entry; // the entry undone (without its records)
  uint64_t undoneBy = 0;        // the entry was undone before, by this entry
  std::vector<UndoneRecord> records;
  std::optional<uint64_t> historyId; // the undo's own entry (none when nothing changed)
  bool totalsWritten = true;         // the area record's totals follow what was registered

  std::size_t count(UndoOutcome outcome) const;
  std::size_t changes() const;
  std::size_t failures() const;
};

} // namespace cvfb::maintenance
