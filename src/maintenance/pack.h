// Packing a file base: the base is rebuilt with only the records whose file is still in the
// area's directory, renumbered 1, 2, 3 ..., and the area's totals are recounted.
//
// A pack never loses the base, nor a record the board appends while it runs. The new base is
// written to the temporaries n.ibh and n.ibi and flushed to the disk before anything replaces
// the old files; each old file is then replaced by a rename over its name, never deleted first.
// How the board's appends are carried over and how a pack cut short is finished: replace.h.
#pragma once

#include "bbsdata/area_record.h"
#include "bbsdata/board.h"
#include "dos/dos.h"
#include "filebase/base_files.h"
#include "filebase/history.h"
#include "filebase/open_base.h"
#include "filebase/records.h"
#include "filebase/totals.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cvfb::maintenance {

// The moments between the steps of a pack, in the order they come. An observer sees each once,
// except kRecordsWritten, which follows every block of records put into the temporaries.
enum class PackStep {
  kOldBaseOpened,
  kInfoTemporaryCreated,  // n.ibh
  kIndexTemporaryCreated, // n.ibi
  kHeaderWritten,
  kRecordsWritten,
  kTemporariesSynced,
  kTemporariesClosed,
  kHistoryWritten,   // the dropped records, in the area's history (when any were dropped)
  kJournalWritten,   // n.ibj
  kIndexReplaced,    // n.ibi renamed over n.idx
  kInfoReplaced,     // n.ibh renamed over n.cvn
  kLateWritesJoined, // what reached the old files since the check, carried over
  kTotalsWritten,    // the area record, by PackFileBase only
  kJournalRemoved,
};
using PackStepHook = std::function<void(PackStep)>;

// What the pack did with one index record.
struct PackedRecord {
  std::string fileName;
  bool kept = false;
  bool descriptionMade = false; // its description record was missing, a new one was made
  int32_t size = -1;            // the size on disk of a kept file, -1 when it cannot be known
};
using PackRecordHook = std::function<void(const PackedRecord &)>;

// What a repair keeps, makes and drops, in place of the pack's rule (keep what is on disk,
// copy the description each record names). The replace is the pack's own.
struct RecordChoice {
  bool keep = true;
  // The description record the kept record gets; 0: one is made as adding files makes it.
  int32_t source = 0;
  // When not negative: the kept record gets RepairSelection::salvaged[this] instead (a record
  // put together from what is left of one cut short).
  int32_t salvaged = -1;
};
struct RepairSelection {
  std::vector<RecordChoice> records; // by index position; a record past them is packed as usual
  // Files registered behind the last record once the new base is in place, as adding files
  // registers them: name and size.
  std::vector<std::pair<std::string, int32_t>> appended;
  std::vector<filebase::FileInfoRecord> salvaged;
};

// What the pack writes to the area's history before it replaces the base: one entry holding
// every record it drops, whole, and the records its caller adds (a repair's overwritten
// descriptions). A pack that drops nothing and is given nothing writes no entry.
struct PackHistory {
  std::string kind = "pack";
  std::string action; // the command line or the screen action
  std::string user;   // empty: the host user
  // What became of the file of a dropped record, by upper-case name, for files the caller took
  // away itself (offline); otherwise "missing" (or "kept" when a repair drops a file's record).
  std::map<std::string, std::string> fates;
  std::vector<filebase::HistoryRecord> extra;
  // The caller's own entry, written before, holds what the pack drops (an undo of an undo).
  bool recordedByCaller = false;
};

// The guard that keeps a pack from emptying an area by accident (an unmounted directory).
struct PackGuard {
  bool force = false; // pack whatever would be dropped
  // Refuse when more than this percentage of the base's records would go; nullopt: refuse only
  // when none of the listed files is in the area directory. Records of the files named in
  // PackHistory::fates (taken away on purpose) do not count.
  std::optional<int> maxDropPercent;
};

// One record of the base as the pack's snapshot holds it, for a plan.
struct PlannedRecord {
  int64_t position = 0; // of the index record, from 0
  filebase::FileIndexRecord index{};
  filebase::FileInfoRecord info{};
  bool described = false; // infoRecordNo names a description record; `info` is all zero else
};

// In place of the pack's rule: the records the new base holds, in its order, each a position in
// `records` and each at most once. A record left out is dropped whether its file is there or
// not; a record kept keeps every byte whether its file is there or not (one without its
// description record gets a new one, as the pack makes it). The plan is made under the area's
// lock on exactly the records the replace then writes, so a caller's before-images (the history)
// are those of the base replaced. nullopt gives the pack up with nothing changed. Records the
// board appends meanwhile are carried over behind the planned ones, as by every pack.
using RecordPlan =
    std::function<std::optional<std::vector<int64_t>>(const std::vector<PlannedRecord> &records)>;

struct PackOptions {
  // For a kept file whose description record is missing: the record made for it is the one
  // adding files would make, with this uploader and date.
  std::string uploaderName;
  std::string dateText;
  PackStepHook onStep;
  PackRecordHook onRecord;
  // Set for a repair: the records are chosen by it, a missing file's record is kept unless it
  // says otherwise, and every kept record's length bytes are brought within their fields.
  const RepairSelection *selection = nullptr;
  // Set for the record commands (remove, move, sort): see RecordPlan.
  RecordPlan plan;
  // With a plan: called once the replace goes ahead, where the pack writes its own history.
  // A pack that starts over (the base replaced under it) plans again, so a caller writes its
  // history here, for the last plan, and never in the plan itself: once, and for what is done.
  // False gives the pack up with nothing changed (planGivenUp).
  std::function<bool()> beforeReplace;
  PackHistory history;
  PackGuard guard; // not applied to a repair nor to a plan
};

struct PackReport {
  bool opened = false;       // the old base could be opened and the area directory listed
  bool inUse = false;        // another cvfbedit process held the base: nothing was done
  bool keptChanging = false; // a live file was replaced or cut short at every try
  // A file of the base (its name, "1.idx") another program held open for writing past the
  // wait: it was not replaced, nothing was changed (filebase/open_writers.h).
  std::string heldOpen;
  bool flushFailed = false;    // a file or directory could not be flushed: ioResult is nonzero
  bool planGivenUp = false;    // the plan returned nullopt: nothing was changed
  int64_t carriedRecords = 0;  // appended by the board while the pack ran, carried over
  int64_t rewritesCarried = 0; // records the board rewrote in place meanwhile, carried over
  // Files a repair would have adopted that the board registered while it ran: not adopted.
  std::vector<std::string> registeredByBoard;
  // The guard refused the pack: nothing was written. noneListedPresent: none of the files the
  // base lists is in the area directory; otherwise more than maxDropPercent would go.
  bool refusedDrop = false;
  bool noneListedPresent = false;
  int64_t listedRecords = 0;         // index records the pack read from the base
  std::optional<uint64_t> historyId; // the entry holding the dropped records
  bool historyFailed = false;        // the entry could not be written: nothing was changed
  // The runner cannot give the new base the owner, group and mode of the old one without
  // locking someone out (dos/file_access.h): nothing was changed; the text names who could.
  std::string accessRefused;
  bool replaced = false; // the new base is in place under the old names
  // The second rename failed: the old index was put back (rolledBack), the old base stands;
  // or that failed too (finishPending) and the next open of the base finishes the pack.
  bool rolledBack = false;
  bool finishPending = false;
  uint16_t ioResult = dos::kIoOk;
  int64_t keptRecords = 0;
  int64_t droppedRecords = 0;
  int64_t descriptionsMade = 0;
  int16_t fileCount = 0; // keptRecords, but never more than filebase::kMaxFileCount
  int32_t totalKilobytes = 0;
  bool totalsWritten = false; // the area record holds the new totals
};

// Rebuilds the files of the base of `area` in `dataDir` against the files in `filePath` (the
// area's directory, a plain prefix). Nothing of the area record is read or written. The area
// directory must exist and be readable: a directory that cannot be listed (a drive not mapped,
// a directory gone) would make every record look orphaned, so the pack is refused instead.
PackReport PackBaseFiles(dos::Dos &dos, std::string_view dataDir, unsigned area,
                         std::string_view filePath, const PackOptions &options);

// The whole operation on the working base: an interrupted pack is recovered first, the files
// are packed and the new totals written back. Refused while the working record is not valid,
// since its filePath would then name no known directory.
PackReport PackFileBase(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
                        PackOptions options);
PackReport PackFileBase(bbsdata::Board &board, const PackStepHook &onStep = {});

// "" when the pack is done and on the disk; otherwise what went wrong and what it left, one
// sentence for a message or an error box. A pack whose new base is in place but a flush or the
// carrying of the board's writes failed is a failure too.
std::string PackFailureText(const PackReport &report);

} // namespace cvfb::maintenance
