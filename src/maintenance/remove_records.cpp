/*
 * Removes and sorts records by rewriting an area's base in a chosen order. Each command supplies a
 * plan that looks at the records, returns the positions to keep in their new order and collects
 * the history images. One shared routine runs that plan, either on a plain read for a dry run or
 * inside a pack, where the history must be written before the base is replaced. Files on disk are
 * deleted only after the replacement has succeeded. Reports are filled from within the plan, so
 * they describe the records it really saw.
 */
#include "maintenance/remove_records.h"

#include "filebase/base_reader.h"
#include "filebase/open_base.h"
#include "maintenance/record_fields.h"
#include "maintenance/undo_reorder.h"
#include "text/cp437.h"

#include <algorithm>
#include <numeric>

namespace cvfb::maintenance {

using namespace filebase;

namespace {

// Leaves the plan and the step before the replacement unset; RewriteBase adds both.
PackOptions OptionsFor(const RewriteOptions &rewrite) {
  PackOptions options;
  options.uploaderName = rewrite.uploaderName;
  options.dateText = rewrite.dateText;
  options.onStep = rewrite.onStep;
  return options;
}

HistoryRecord ImageOf(const PlannedRecord &record, std::string fate) {
  return HistoryImage(record.index, record.info, std::move(fate), record.position);
}

// A record without a description or a real date gets 0, which sorts before every real date.
int32_t DateKey(const PlannedRecord &r) {
  return r.described ? DateNumber(r.info.uploadDate.get()).value_or(0) : 0;
}

std::string TextKey(const PlannedRecord &r, SortKey key) {
  if (key == SortKey::kName)
    return text::Cp437Upper(r.index.fileName.get());
  return r.described ? text::Cp437Upper(r.info.uploaderName.get()) : std::string();
}

} // namespace

bool ReadPlannedRecords(dos::Dos &dos, std::string_view dataDir, unsigned area,
                        std::vector<PlannedRecord> &records) {
  records.clear();
  // Only sizes the vector ahead; a size of 0 or below just skips that, and ReadBase decides
  // whether the base can be read.
  const int32_t indexBytes = dos.fileSize(IndexFileName(dataDir, area));
  if (indexBytes > 0)
    records.reserve(static_cast<std::size_t>(indexBytes) / sizeof(FileIndexRecord));
  const BaseReadResult result = ReadBase(dos, dataDir, area, [&](const BaseEntry &entry) {
    PlannedRecord record;
    record.position = entry.position;
    record.index = *entry.index;
    // An index record may have no description; `info` then keeps its default contents, and users
    // of the record must look at `described` first.
    record.described = entry.info != nullptr;
    if (record.described)
      record.info = *entry.info;
    records.push_back(record);
    return true;
  });
  return result == BaseReadResult::kRead;
}

void RewriteBase(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
                 const RewriteOptions &rewrite, std::string_view kind, const RewritePlan &plan,
                 RewriteReport &report) {
  HistoryRecords history; // of the last plan
  // The same plan runs so that the report is filled as in a real run, but its order and images are
  // discarded and nothing is written.
  if (rewrite.dryRun) {
    std::vector<PlannedRecord> records;
    report.baseOpened = ReadPlannedRecords(dos, dataDir, working.currentArea, records);
    report.ioResult = report.baseOpened ? dos::kIoOk : dos.lastIoResult;
    if (report.baseOpened)
      plan(records, history);
    return;
  }
  // Starts true so that a plan given up before the history step, such as a removal that matched
  // nothing, is not reported as a history failure.
  bool historyWritten = true;
  PackOptions options = OptionsFor(rewrite);
  options.plan =
      [&](const std::vector<PlannedRecord> &records) -> std::optional<std::vector<int64_t>> {
    // Starts afresh on each run of the plan, so images from an earlier run cannot get into the
    // entry.
    history = HistoryRecords();
    return plan(records, history);
  };
  // Returning false gives the replacement up. The reference captures are still good here because
  // PackFileBase is called within this function.
  options.beforeReplace = [&] {
    historyWritten = WriteHistory(rewrite.history, working.currentArea, kind, std::move(history));
    return historyWritten;
  };
  report.pack = PackFileBase(dos, dataDir, working, std::move(options));
  // A plan given up for its history is told apart from a failure.
  report.baseOpened = report.pack.opened || report.pack.planGivenUp;
  report.historyFailed = report.pack.planGivenUp && !historyWritten;
  report.ioResult = report.pack.ioResult;
}

// Records go first and files second: if the history or the replacement fails, no file has been
// touched. `report.files` still lists the selection in that case and in a dry run, so it does not
// by itself show that anything was removed.
RemoveReport RemoveRecords(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
                           const RemoveRequest &request) {
  RemoveReport report;
  // The selection, made on the records the replace writes, is what the report tells.
  const auto select = [&](const std::vector<PlannedRecord> &records) {
    // Cleared here, as `unmatched` is below, so that a repeated plan does not list files twice.
    report.files.clear();
    std::vector<bool> used(request.names.size(), false);
    std::vector<int64_t> kept;
    for (const PlannedRecord &record : records) {
      const std::string name = record.index.fileName.get();
      bool matched = false;
      // No early exit: every name that matches must be marked as used, or it would be reported as
      // unmatched.
      for (std::size_t i = 0; i < request.names.size(); ++i)
        if (dos::MatchesDosMask(request.names[i], name))
          matched = used[i] = true;
      if (matched)
        report.files.push_back(
            {name, record.position, record.info, record.described, RemoveOutcome::kRemoved, 0});
      else
        kept.push_back(record.position);
    }
    report.unmatched.clear();
    for (std::size_t i = 0; i < request.names.size(); ++i)
      if (!used[i])
        report.unmatched.push_back(request.names[i]);
    return kept;
  };
  RewriteBase(
      dos, dataDir, working, request.rewrite, "rm",
      [&](const std::vector<PlannedRecord> &records,
          HistoryRecords &history) -> std::optional<std::vector<int64_t>> {
        std::vector<int64_t> kept = select(records);
        if (report.files.empty())
          return std::nullopt; // nothing to remove: the base stays as it is
        // What becomes of each file: it stays (an unlisted file), or goes with
        // --delete-file.
        const std::string areaDir = dos::AddBackslash(working.currentAreaRecord.filePath.get());
        for (const RemovedFile &file : report.files) {
          // The fate goes into the history before any deletion, so it records what is intended,
          // not how the deletion later turns out.
          const bool there = dos.exists(areaDir + file.name);
          const char *fate = !there ? kFateMissing : request.deleteFiles ? kFateDeleted : kFateKept;
          // Uses the position as a subscript, which holds only while `records` is the complete
          // base in index order.
          history.add(ImageOf(records[static_cast<std::size_t>(file.position)], fate));
        }
        return kept;
      },
      report);
  if (request.rewrite.dryRun || report.files.empty() || !report.pack.replaced)
    return report;
  const std::string areaDir = dos::AddBackslash(working.currentAreaRecord.filePath.get());
  for (RemovedFile &file : report.files) {
    if (!request.deleteFiles)
      continue;
    const std::string path = areaDir + file.name;
    // Looked up again because the file may have gone since the plan ran. A failed deletion does
    // not bring the record back; it is only reported, with its I/O result.
    if (!dos.exists(path)) {
      file.outcome = RemoveOutcome::kNoFile;
    } else if (dos.deleteFile(path)) {
      file.outcome = RemoveOutcome::kFileDeleted;
    } else {
      file.outcome = RemoveOutcome::kFileNotDeleted;
      file.ioResult = dos.lastIoResult;
    }
  }
  return report;
}

// Returns the old places in their new order. Reversing swaps the comparison instead of the result,
// so equal keys keep their old order both ways: sizes 5, 9, 5 give 0, 2, 1, and reversed 1, 0, 2.
std::vector<int64_t> SortOrder(const std::vector<PlannedRecord> &records, SortKey key,
                               bool reverse) {
  std::vector<int64_t> order(records.size());
  std::iota(order.begin(), order.end(), 0);
  const auto sortBy = [&](auto keyOf) {
    using Key = decltype(keyOf(records.front()));
    // Each key is made once per record, not at each comparison, since text keys build new strings
    // and date keys parse text.
    std::vector<Key> keys;
    keys.reserve(records.size());
    for (const PlannedRecord &r : records)
      keys.push_back(keyOf(r));
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
      const Key &ka = keys[static_cast<std::size_t>(a)], &kb = keys[static_cast<std::size_t>(b)];
      return reverse ? kb < ka : ka < kb;
    });
  };
  if (records.empty())
    return order;
  switch (key) {
  case SortKey::kName:
  case SortKey::kUploader:
    sortBy([key](const PlannedRecord &r) { return TextKey(r, key); });
    break;
  case SortKey::kDate:
    sortBy(DateKey);
    break;
  case SortKey::kSize:
    sortBy([](const PlannedRecord &r) { return r.described ? r.info.fileSize.get() : 0; });
    break;
  }
  return order;
}

SortReport SortBase(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
                    const SortRequest &request) {
  SortReport report;
  const auto plan = [&](const std::vector<PlannedRecord> &records) {
    std::vector<int64_t> order = SortOrder(records, request.key, request.reverse);
    report.order.clear();
    report.moved = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      report.order.push_back(records[static_cast<std::size_t>(order[i])].index.fileName.get());
      // Counts places that now hold another record: the order 0, 2, 1 adds 2.
      report.moved += order[i] != static_cast<int64_t>(i);
    }
    return order;
  };
  RewriteBase(
      dos, dataDir, working, request.rewrite, "sort",
      [&](const std::vector<PlannedRecord> &records,
          HistoryRecords &history) -> std::optional<std::vector<int64_t>> {
        // The places SortOrder returns serve as positions, so `records` must be in index order
        // without gaps. Unlike a removal, a sort returns its order even when nothing moved.
        std::vector<int64_t> order = plan(records);
        // Every record keeps every byte and changes only its place: the entry holds
        // each one's name and place before, all an undo needs to put the order back
        // (undo_reorder.h).
        if (request.rewrite.history)
          AddOrderImages(records, history);
        return order;
      },
      report);
  return report;
}

} // namespace cvfb::maintenance
