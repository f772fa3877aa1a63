// Repairing a base: everything a check finds in the base itself is put right without losing a
// text that a sysop or an uploader wrote. The new base is written through the pack's crash-safe
// replace (temporaries flushed, then renamed over the old files); the old two files stay beside
// it as n.idx.bak and n.cvn.bak (the first repair's; later ones n.idx.bak.2, n.idx.bak.3 ...,
// never over an older backup), names no DOS program can give a file, so the board never uses
// them. Backups older than the history's age limit go, except the newest three pairs. What a
// repair drops or overwrites is in the area's history first, so `cvfbedit undo` takes it back.
//
// Every readable byte of text is kept: a description record cut short at the end of the file
// keeps the fields that are whole in what is left, for the index record naming it; an index
// record whose infoRecordNo alone is damaged (it names no record, or one past the end) gets the
// description at its position + 1, where a packed base puts it, when no other index record
// names that one.
//
// Adopted files are registered only once the new base is in place, each as adding files
// registers one, and only when no index record names it by then: an unlisted file may be an
// upload whose records the board is about to write. One whose records come after the repair
// ended is listed twice (the board's record second); the next repair keeps the first.
#pragma once

#include "bbsdata/area_record.h"
#include "dos/dos.h"
#include "maintenance/base_survey.h"
#include "maintenance/check.h"
#include "maintenance/pack.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::maintenance {

// The backups of the `number`th repair: n.idx.bak and n.cvn.bak for 1, n.idx.bak.N beyond.
std::string BackupIndexFileName(std::string_view dataDir, unsigned area, int number = 1);
std::string BackupInfoFileName(std::string_view dataDir, unsigned area, int number = 1);
// The numbers of the backup pairs there are, in order (either file of a pair counts).
std::vector<int> BackupNumbers(const dos::Dos &dos, std::string_view dataDir, unsigned area);

struct RepairOptions {
  bool dropMissing = false; // drop the records of files missing from the area directory
  bool adopt = false;       // register the files the base does not list, in place
  bool dryRun = false;      // read and plan only: nothing at all is written
  // The uploader and date of every description record made, as adding files gives them.
  std::string uploaderName;
  std::string dateText;
  PackStepHook onStep; // the steps of the replace, as a pack reports them
  std::string action;  // for the area's history: the command line
  // Called once the plan is made and before anything is written: a test stops the repair
  // there to show that no other cvfbedit process can change the base between the two.
  std::function<void()> afterPlan;
};

enum class RepairAction {
  kPackFinished,         // an interrupted pack was finished
  kPackUndone,           // an interrupted pack was undone
  kTemporaryReplaced,    // an n.ibi of no pack of ours went with the rewrite
  kHeaderMade,           // a description file without its header got an empty one
  kPartialRecordDropped, // bytes behind the last whole record of a file
  kPartialRecordKept,    // a description cut short: the fields whole in what is left, kept
  kDescriptionPaired,    // a damaged infoRecordNo: the description at position + 1 taken
  kLengthClamped,        // a length byte brought within its field; the text is the same
  kDescriptionMade,      // a record without a description of its own got "None."
  kDescriptionTaken,     // the first record of a file listed twice got the second's description
  kDuplicateDropped,     // the second index record of one file
  kMissingDropped,       // the record of a missing file (dropMissing)
  kDescriptionDropped,   // a description record no kept index record has; its texts
  kFileAdopted,          // an unlisted file registered in place (adopt)
  kTotalsRecounted,      // fileCount and totalKilobytes of the area record
};

// A stable lower-case identifier, e.g. "description-made".
const char *RepairActionName(RepairAction action);

struct RepairChange {
  RepairAction action = RepairAction::kTotalsRecounted;
  int64_t indexPosition = -1; // in the index before the repair
  int64_t infoRecordNo = -1;  // in the description file before the repair
  std::string name;           // the file or the base file concerned (code page 437)
  std::string detail;         // what exactly: the field, the reason, the old and new totals
  int32_t size = -1;          // of an adopted file
  std::optional<DescriptionTexts> texts; // of a dropped description record
};

enum class RepairOutcome {
  kNothingToDo, // the base needed no repair (findings a repair leaves may remain)
  kRepaired,    // every change made
  kWouldRepair, // dry run: the changes listed would be made
  kRefused,     // nothing was changed: the reason says why
  kFailed,      // the replace or the write-back failed; the old base stands (see pack)
};

struct RepairReport {
  RepairOutcome outcome = RepairOutcome::kNothingToDo;
  std::string reason; // for kRefused and kFailed
  uint16_t ioResult = dos::kIoOk;
  CheckReport check; // what the repair found, before it changed anything
  std::vector<RepairChange> changes;
  bool rewritten = false; // the base was (or would be) written anew
  std::string indexBackup, infoBackup;
  int16_t fileCount = 0; // the totals written (or that would be)
  int32_t totalKilobytes = 0;
  bool totalsWritten = false;
  std::optional<uint64_t> historyId; // the entry holding what the repair dropped or overwrote
};

// Repairs the working base. Refused while its record is not valid, while its area directory
// cannot be listed (every file would look missing), while a file of the base cannot be read,
// and while another cvfbedit process holds the base. The survey, the plan and the rewrite are
// made under one hold of the area's lock, so that the plan, which names records by their
// positions, is applied to the base it was made from (a dry run, which writes nothing, takes no
// lock).
RepairReport RepairFileBase(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
                            const RepairOptions &options);

} // namespace cvfb::maintenance
