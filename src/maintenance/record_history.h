// How the record commands (edit, rm, mv, sort, import) reach the area's history: every command
// hands the records as they are, each with what becomes of it, to a writer before it changes
// anything, once per area it changes, and changes nothing when the writer fails. The writer of a
// run appends to the area's history (filebase/history.h); tests put one of their own in.
#pragma once

#include "dos/dos.h"
#include "filebase/history.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::maintenance {

// Writes and flushes the before-images of one change of `area`; `kind` is the command ("edit",
// "rm", "mv", "sort", "import"). False: the caller must not make the change. An empty writer
// keeps no history.
// The records come as the history keeps them (a writer that wants them whole takes a
// std::vector<HistoryRecord>, which they convert to), and stay the caller's: an import checks
// each record against its image before it writes it. `meanwhile`, when given, is work that
// changes nothing, which a writer that flushes may run while the disk takes the entry
// (filebase/history.h, AppendHistory); another writer may leave it.
using HistoryWriter = std::function<bool(unsigned area, std::string_view kind,
                                         const filebase::HistoryRecords &records,
                                         const filebase::WhileFlushing &meanwhile)>;

inline bool WriteHistory(const HistoryWriter &writer, unsigned area, std::string_view kind,
                         const filebase::HistoryRecords &records,
                         const filebase::WhileFlushing &meanwhile = {}) {
  return !writer || records.empty() || writer(area, kind, records, meanwhile);
}

// The writer that appends each change as one entry of the area's history in `dataDir`, with
// `action` (the command line) as what was done.
HistoryWriter AreaHistoryWriter(dos::Dos &dos, std::string dataDir, std::string action);

// "added:from:<DOS dir>": a record registered after its file came from there (by an undo that
// moved it back, or by a move between areas); "added" and it are the fates of appended records.
std::string AddedFromFate(std::string_view dosDirectory);
bool IsAddedFate(std::string_view fate);
std::optional<std::string> AddedFrom(std::string_view fate);

// A before-image: the records as they are, at index position `position`.
filebase::HistoryRecord HistoryImage(const filebase::FileIndexRecord &index,
                                     const filebase::FileInfoRecord &info, std::string fate,
                                     int64_t position);

// The image of a description record changed in place from `before` to `after` (fate
// "overwritten"): only the fields that differ are kept, before and after, as they are written
// (record_fields.h), so that an undo puts back only them.
filebase::HistoryRecord OverwriteImage(const filebase::FileIndexRecord &index,
                                       const filebase::FileInfoRecord &before,
                                       const filebase::FileInfoRecord &after, int64_t position);

} // namespace cvfb::maintenance
