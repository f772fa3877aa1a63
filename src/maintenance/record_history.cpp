/*
 * Builds the before-images that commands hand to the history, and the writer that appends them to
 * an area's history. An image pairs a record with its fate; for a record changed in place it also
 * carries the new contents and the byte ranges that differ. The origin of a moved file travels
 * inside the fate text itself, so the code that makes that text and the code that reads it must
 * agree on one prefix.
 */
#include "maintenance/record_history.h"

#include "maintenance/record_fields.h"

namespace cvfb::maintenance {

namespace {
constexpr std::string_view kAddedFromPrefix = "added:from:";
} // namespace

std::string AddedFromFate(std::string_view dosDirectory) {
  return std::string(kAddedFromPrefix) + std::string(dosDirectory);
}

bool IsAddedFate(std::string_view fate) {
  return fate == filebase::kFateAdded ||
         fate.substr(0, kAddedFromPrefix.size()) == kAddedFromPrefix;
}

// substr shortens to what is there, so a fate shorter than the prefix just fails to match. A bare
// prefix gives an empty directory, not nullopt.
std::optional<std::string> AddedFrom(std::string_view fate) {
  if (fate.substr(0, kAddedFromPrefix.size()) != kAddedFromPrefix) {
    return std::nullopt;
  }
  return std::string(fate.substr(kAddedFromPrefix.size()));
}

// The writer owns its two strings but only refers to `dos`, which must outlive it.
HistoryWriter AreaHistoryWriter(dos::Dos &dos, std::string dataDir, std::string action) {
  return [&dos, dataDir = std::move(dataDir), action = std::move(action)](
             unsigned area, std::string_view kind, const filebase::HistoryRecords &records,
             const filebase::WhileFlushing &meanwhile) {
    filebase::HistoryEntry entry;
    entry.action = action;
    entry.kind = std::string(kind);
    // Borrowed, not copied: the entry points at the caller's records for the length of this call.
    entry.encoded = &records;
    return filebase::AppendHistory(dos, dataDir, area, std::move(entry), meanwhile).has_value();
  };
}

filebase::HistoryRecord HistoryImage(const filebase::FileIndexRecord &index,
                                     const filebase::FileInfoRecord &info, std::string fate,
                                     int64_t position) {
  filebase::HistoryRecord record;
  record.index = index;
  record.info = info;
  record.fate = std::move(fate);
  record.position = position;
  return record;
}

filebase::HistoryRecord OverwriteImage(const filebase::FileIndexRecord &index,
                                       const filebase::FileInfoRecord &before,
                                       const filebase::FileInfoRecord &after, int64_t position) {
  filebase::HistoryRecord record;
  record.index = index;
  record.info = before;
  record.infoKnown = true;
  record.fate = filebase::kFateOverwritten;
  record.position = position;
  record.after = after;
  // Made once and its room used again: a screen's saves and a repair image many records.
  thread_local filebase::FieldWrites writes;
  ChangedFieldWrites(before, after, writes);
  // The ranges are copied out because the next call on this thread clears `writes`.
  record.written.assign(writes.ranges().begin(), writes.ranges().end());
  return record;
}

} // namespace cvfb::maintenance
