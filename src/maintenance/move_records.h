// Moving files between areas: each file goes into the other area's directory and its record,
// every field kept, into the other area's base; both areas' totals follow.
//
// The order that keeps a file registered in one area at most, and never lost: the records leave
// the first base first (one replace, the before-images in the history), then each file is moved
// (a rename on one file system, else a copy that has no name until it is complete, flushed, then
// named without replacing anything and only then the original deleted) and is registered in the
// second base (with the fate "added:from:<first directory>", so that an undo there knows where
// the file came from). A kill after the replace and before a file's registration leaves that file
// in neither base, in one directory, with its record in the history (an undo brings it back).
// Across file systems the copy and the original stand side by side for the moment between the
// copy's naming and the original's deletion.
#pragma once

#include "bbsdata/area_record.h"
#include "dos/dos.h"
#include "filebase/records.h"
#include "maintenance/remove_records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::maintenance {

enum class MoveOutcome {
  kMoved,            // the file and its record are in the other area
  kNameTaken,        // the other area's directory or base holds the name: nothing done
  kNoFile,           // the file is not in the area's directory: nothing done
  kTargetFull,       // the other base holds filebase::kMaxFileCount files: nothing done
  kNotMoved,         // the file could not be moved: its record went back into the first base
  kNotMovedUnlisted, // the file could not be moved, nor its record put back: in the history only
  kNotRegistered,    // the file moved, its record could not be written: in the history only
  kOriginalKept,     // moved and registered, but the original in the first directory stayed
};

enum class MoveStep {
  kFileMoved,      // a file is in the other directory (before its registration)
  kFileRegistered, // its records are in the other base
  kTotalsWritten,  // the other area's totals count the moved files
};

struct MovedFile {
  std::string name;
  int64_t position = 0; // in the first base
  filebase::FileIndexRecord index{};
  filebase::FileInfoRecord info{};
  MoveOutcome outcome = MoveOutcome::kMoved;
  int32_t infoRecordNo = 0; // in the other base
  uint16_t ioResult = dos::kIoOk;
  bool moved() const {
    return outcome == MoveOutcome::kMoved || outcome == MoveOutcome::kOriginalKept;
  }
};

struct MoveRequest {
  std::vector<std::string> names; // names or DOS masks of the first base, any case
  // When not empty, one for each name: a record moves only when its description record holds
  // exactly these bytes, and one record at most per name (an undo moves back only what a move
  // wrote); a name no such record matches is unmatched.
  std::vector<filebase::FileInfoRecord> exactly;
  std::string targetDosDir; // the other area's directory as its record names it, for history
  RewriteOptions rewrite;
  std::function<void(MoveStep, const std::string &name)> onMoveStep;
  bool copyAlways = false; // move by copy even on one file system, as across drives (tests)
};

enum class MoveRefusal {
  kNone,
  kSameArea,
  kTargetBaseUnusable,  // the other base cannot be opened, or is damaged (ioResult)
  kTargetDirectoryGone, // the other area's directory cannot be listed
};

struct MoveReport : RewriteReport {
  MoveRefusal refusal = MoveRefusal::kNone;
  std::vector<std::string> unmatched;
  std::vector<MovedFile> files; // in the first base's order
  bool targetTotalsWritten = false;
};

// Moves the selected files of `from` into `to` (both working areas with valid records).
MoveReport MoveRecords(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &from,
                       bbsdata::WorkingArea &to, const MoveRequest &request);

} // namespace cvfb::maintenance
