// Removing records from a base and sorting a base: both rewrite it through the pack's replace
// (pack.h, RecordPlan), with its guarantees beside a live board, and hand the records as they
// were to the history first.
#pragma once

#include "bbsdata/area_record.h"
#include "dos/dos.h"
#include "filebase/records.h"
#include "maintenance/pack.h"
#include "maintenance/record_history.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::maintenance {

// What every rewrite of a base through the pack's replace takes besides its own choice.
struct RewriteOptions {
  bool dryRun = false;
  HistoryWriter history;
  std::string uploaderName; // for a record whose description record is missing, as the pack
  std::string dateText;
  PackStepHook onStep;
};

enum class RemoveOutcome {
  kRemoved,        // the record went, the file stays in the area's directory (unlisted)
  kFileDeleted,    // the record went and so did the file
  kFileNotDeleted, // the record went; the file could not be deleted (ioResult)
  kNoFile,         // the record went; there was no file to delete
};

struct RemovedFile {
  std::string name;
  int64_t position = 0;
  filebase::FileInfoRecord info{};
  bool described = false;
  RemoveOutcome outcome = RemoveOutcome::kRemoved;
  uint16_t ioResult = dos::kIoOk;
};

struct RemoveRequest {
  std::vector<std::string> names; // names or DOS masks, any case; every record matching goes
  bool deleteFiles = false;
  RewriteOptions rewrite;
};

struct RewriteReport {
  bool baseOpened = false;    // false: nothing was read or written (ioResult)
  bool historyFailed = false; // the history could not be written: nothing changed
  PackReport pack;            // the replace (not run in a dry run)
  uint16_t ioResult = dos::kIoOk;
  bool done() const { return baseOpened && !historyFailed && pack.replaced && pack.ioResult == 0; }
};

struct RemoveReport : RewriteReport {
  std::vector<std::string> unmatched;
  std::vector<RemovedFile> files; // in index order
};

// Removes the selected records from the working area's base and writes its totals; the files
// stay unless deleteFiles (then each goes after the base without its record is in place).
RemoveReport RemoveRecords(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
                           const RemoveRequest &request);

enum class SortKey { kName, kDate, kSize, kUploader };

struct SortRequest {
  SortKey key = SortKey::kName;
  bool reverse = false;
  RewriteOptions rewrite;
};

struct SortReport : RewriteReport {
  std::vector<std::string> order; // the names in their new order
  int64_t moved = 0;              // records whose position changed
};

// The order of `records` by `key`: stable (records alike keep their order, also reversed),
// names and uploaders compared as DOS compares them (case folded), dates as dates (a text that
// is no date first), sizes as numbers. A record without its description sorts as empty.
std::vector<int64_t> SortOrder(const std::vector<PlannedRecord> &records, SortKey key,
                               bool reverse);

// Rewrites the working area's base in that order; afterwards infoRecordNo is position + 1.
// Uploads the board appends meanwhile follow the sorted records.
SortReport SortBase(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
                    const SortRequest &request);

// The records of a base as a plan sees them, read without writing anything (a dry run).
bool ReadPlannedRecords(dos::Dos &dos, std::string_view dataDir, unsigned area,
                        std::vector<PlannedRecord> &records);

// How a record command changes a base. `plan` is made on the records as the replace reads them
// and again each time a pack starts over; it gives the positions kept in their new order
// (nullopt: nothing to change) and the history records of that plan, in the form the history
// keeps them (a sort images every record of the base). The history of the plan
// the replace carries out is written once, as `kind`, just before the replace; a dry run makes
// the plan on the base as it is and writes nothing.
using RewritePlan = std::function<std::optional<std::vector<int64_t>>(
    const std::vector<PlannedRecord> &records, filebase::HistoryRecords &history)>;
void RewriteBase(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
                 const RewriteOptions &rewrite, std::string_view kind, const RewritePlan &plan,
                 RewriteReport &report);

} // namespace cvfb::maintenance
