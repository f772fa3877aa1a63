/*
 * Puts undo outcomes into words and counts them. Two functions give a fixed name and a sentence
 * for an outcome; two more sort outcomes into changes and failures, and the report's counts rest
 * on those, which decide whether an undo writes anything.
 */
#include "maintenance/undo_report.h"

#include <algorithm>

namespace cvfb::maintenance {

// Each outcome has its own word, with no default case, so a compiler can warn of one left out.
const char *UndoOutcomeName(UndoOutcome outcome) {
  switch (outcome) {
  case UndoOutcome::kRegistered:
    return "registered";
  case UndoOutcome::kMovedBack:
    return "moved-back";
  case UndoOutcome::kRestored:
    return "restored";
  case UndoOutcome::kReordered:
    return "reordered";
  case UndoOutcome::kRemoved:
    return "removed";
  case UndoOutcome::kRemovedMoved:
    return "removed-moved";
  case UndoOutcome::kAsItWas:
    return "as-it-was";
  case UndoOutcome::kFileDeleted:
    return "file-deleted";
  case UndoOutcome::kFileGone:
    return "file-gone";
  case UndoOutcome::kRecordGone:
    return "record-gone";
  case UndoOutcome::kChangedSince:
    return "changed-since";
  case UndoOutcome::kNameTaken:
    return "name-taken";
  case UndoOutcome::kFailed:
    return "failed";
  }
  // Reached only by a value without a case above.
  return "";
}

std::string UndoOutcomeText(UndoOutcome outcome, bool dryRun) {
  // Fits the texts that start with a participle: "would be registered again" against "registered
  // again". The restored and reordered texts need wording of their own, and those for what cannot
  // be undone are the same in a dry run.
  const std::string would = dryRun ? "would be " : "";
  switch (outcome) {
  case UndoOutcome::kRegistered:
    return would + "registered again";
  case UndoOutcome::kMovedBack:
    return would + "moved back and registered again";
  case UndoOutcome::kRestored:
    return dryRun ? "its fields would be put back as they were"
                  : "its fields are back as they were";
  case UndoOutcome::kReordered:
    return dryRun ? "would be put back at its place" : "back at its place";
  case UndoOutcome::kRemoved:
    return would + "dropped again";
  case UndoOutcome::kRemovedMoved:
    return would + "moved away and dropped again";
  case UndoOutcome::kAsItWas:
    return "nothing to undo: as it was";
  case UndoOutcome::kFileDeleted:
    return "cannot be undone: the file was deleted";
  case UndoOutcome::kFileGone:
    return "cannot be undone: the file is gone";
  case UndoOutcome::kRecordGone:
    return "cannot be undone: no record to put it back on";
  case UndoOutcome::kChangedSince:
    return "cannot be undone: the record was changed again since";
  case UndoOutcome::kNameTaken:
    return "cannot be undone: the area holds a file of that name";
  case UndoOutcome::kFailed:
    return "failed";
  }
  return "";
}

// An outcome added later counts as a change only once it is listed here.
bool UndoOutcomeChanges(UndoOutcome outcome) {
  return outcome == UndoOutcome::kRegistered || outcome == UndoOutcome::kMovedBack ||
         outcome == UndoOutcome::kRestored || outcome == UndoOutcome::kReordered ||
         outcome == UndoOutcome::kRemoved || outcome == UndoOutcome::kRemovedMoved;
}

// Whatever is neither a change nor kAsItWas fails, so an unlisted outcome falls on this side.
bool UndoOutcomeFails(UndoOutcome outcome) {
  return !UndoOutcomeChanges(outcome) && outcome != UndoOutcome::kAsItWas;
}

std::size_t UndoReport::count(UndoOutcome outcome) const {
  return static_cast<std::size_t>(std::count_if(
      records.begin(), records.end(), [&](const UndoneRecord &r) { return r.outcome == outcome; }));
}

// Counts what the records say at the moment, planned or done. For one moved back, one as it was
// and one with its file gone, this gives 1 and failures() gives 1, so the two need not add up to
// the number of records.
std::size_t UndoReport::changes() const {
  return static_cast<std::size_t>(
      std::count_if(records.begin(), records.end(),
                    [](const UndoneRecord &r) { return UndoOutcomeChanges(r.outcome); }));
}

std::size_t UndoReport::failures() const {
  return static_cast<std::size_t>(
      std::count_if(records.begin(), records.end(),
                    [](const UndoneRecord &r) { return UndoOutcomeFails(r.outcome); }));
}

} // namespace cvfb::maintenance
