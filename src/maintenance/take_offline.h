// Taking files offline: tagged files leave the area's directory, moved to a non-active
// directory or deleted, and the base may then be packed to drop their records.
#pragma once

#include "bbsdata/board.h"
#include "dos/dos.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::maintenance {

enum class OfflineOutcome {
  kDeleted,
  kDeleteFailed,       // delete mode: the file is still there
  kMoved,              // the complete copy is in the destination, the original gone
  kCopiedOriginalKept, // the complete copy is in the destination, the original could not go
  kCopyFailed,         // Dos::copyFile failed: the original is kept
  kCopyIncomplete,     // the copy's size differs from the original's: removed, original kept
  kSameFile,           // the destination is the original itself: nothing done
  kBadName,            // not a bare file name: nothing done
};

struct OfflineFile {
  std::string name;
  OfflineOutcome outcome = OfflineOutcome::kCopyFailed;
  int copyResult = -1; // Dos::copyFile's result in move mode
};

struct OfflineRequest {
  std::vector<std::string> names; // in the order they are to be handled
  bool move = false;              // false: the files are deleted
  std::string destinationDir;     // move mode: a plain prefix, the backslash rule applied
};

enum class OfflineRefusal {
  kNone,
  kNoWorkingRecord,    // the area record could not be read: its directory is unknown
  kBaseCannotBeOpened, // the area's file base cannot be opened
  kDestinationIsArea,  // the destination is the area's own directory
  kBaseInUse,          // another cvfbedit process holds the area's lock: nothing was touched
  kHistoryNotWritten,  // the records of the files could not be put in the history
};

struct OfflineReport {
  OfflineRefusal refusal = OfflineRefusal::kNone;
  std::vector<OfflineFile> files;
  // The history entry holding the records of the files before they left (none when the base
  // lists none of them), and what became of each file that left, by upper-case name, for the
  // pack that follows (PackHistory::fates).
  std::optional<uint64_t> historyId;
  std::map<std::string, std::string> fates;
};

// The area directory: filePath with the backslash rule applied.
std::string AreaDirectory(const bbsdata::Board &board);

// True when `destinationDir` is the host directory `areaDir` is (device and inode).
bool IsAreaDirectory(const dos::Dos &dos, std::string_view areaDir,
                     std::string_view destinationDir);

// Why files cannot be moved into `destinationDir` at all, or "" when they can: it does not
// exist, is not a directory, or cannot be written by this process. Asked once before any file
// is copied, so that a wrong destination is one refusal, not one failure per file.
std::string DestinationProblem(const dos::Dos &dos, std::string_view destinationDir);

// Moves or deletes the named files of the working area's directory. Nothing is done when the
// working record is not valid, the base cannot be opened, a move would go into the area's own
// directory, another cvfbedit process holds the area's lock, or the records of the files could
// not be put in the area's history first. The lock is taken before the first file is touched
// and held until the last is done (copies included): the files leaving the directory and the
// base their records are in change as one step, so that no pack of another process runs
// between them and reports them as still there. `action` is what the history records: the
// command line or the screen action.
OfflineReport MoveOrDeleteFiles(bbsdata::Board &board, const OfflineRequest &request,
                                std::string_view action = {});

} // namespace cvfb::maintenance
