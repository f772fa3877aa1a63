// Opening a base: an interrupted pack is finished or undone first, so that every operation sees
// either the whole old base or the whole new one; then the checks an operation makes before it
// writes to a base.
#pragma once

#include "bbsdata/board.h"
#include "dos/dos.h"
#include "filebase/base_files.h"
#include "filebase/records.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace cvfb::filebase {

enum class PackRecovery {
  kNothingToDo, // no temporaries
  kUndone,      // the description file was not yet replaced: the temporaries were removed
  kFinished,    // the description file was replaced: the new index was put in place
  kLeftAlone,   // temporaries no pack of ours leaves, or a journal that cannot be read: nothing
                // was touched, and the base is refused until a sysop looks at it
  kFailed,      // a delete or rename failed; lastIoResult says why
  kInUse,       // another cvfbedit process holds the base
};

struct RecoveryReport {
  PackRecovery outcome = PackRecovery::kNothingToDo;
  // After a finished pack the totals are recounted from the new index and the area directory
  // and written back, since the interrupted pack never wrote its own.
  bool totalsWritten = false;
  int16_t fileCount = 0;
  int32_t totalKilobytes = 0;
};

// n.ibi is the complete new index of the n.cvn now in place: whole records numbered 1, 2, 3 ...
// and exactly one description record per index record besides the header.
bool IsCompletePackedIndex(dos::Dos &dos, const PackPaths &paths);

// Finishes or undoes a pack that was interrupted, so that the base of `area` is either the whole
// old base or the whole new one. Every operation that opens a base calls it first.
RecoveryReport RecoverInterruptedPack(dos::Dos &dos, std::string_view dataDir, unsigned area);
// The same for the working base; a recount is copied into the working record as well.
RecoveryReport RecoverInterruptedPack(bbsdata::Board &board);
// False when the base may hold a new index beside old descriptions, or another process holds
// it: nothing may read or write it then.
bool RecoveryLeavesBaseUsable(const RecoveryReport &report);

// True when both files of the working base can be opened (after recovering an interrupted
// pack); the area's number goes into the message of the caller's error box.
bool FileBaseOpens(bbsdata::Board &board);
std::string CannotOpenBaseMessage(unsigned area);
// The message for a base that FileBaseOpens refused just now: in use by another cvfbedit
// process, or not to be opened.
std::string OpenFailureMessage(const dos::Dos &dos, unsigned area);

// True when an index record names a description record at or past the end of the description
// file: a file appended now would share it. Also true when the index cannot be read.
bool IndexNamesUnheldDescriptions(FileBase &base);
// False when the working base's index names a description record at or past the end of the
// description file. A pack renumbers such a base.
bool BaseTakesNewFiles(bbsdata::Board &board);
std::string DamagedBaseMessage(unsigned area);

} // namespace cvfb::filebase
