// The history of an area: every record that an operation removes or overwrites, as it was, so
// that nothing a sysop does is beyond undo.
//
// It lives beside the base as "N.history" (N the area's number). No DOS program can make or
// open that name (its extension is longer than three characters), so the board never sees,
// lists or overwrites it; it sorts beside N.idx and N.cvn in a listing of DataDir.
//
// The file is append-only. Each entry is one frame:
//   "CVH1", payload length (u32 LE), payload, CRC-32 of the payload (u32 LE), payload length
//   (u32 LE), "1HVC"
// so that the last entry is found from the end without reading the file, and an entry cut short
// by a crash (a torn frame: short, or its checksum wrong) is ignored on reading.
//
// The rule that keeps the history true: an entry is appended and flushed to the disk
// (fdatasync) before the change it records is made, and the caller makes no change when the
// append fails. A crash can therefore leave at most a trailing entry for a change that was never
// made; undo recognises it by comparing the entry with the base as it is now.
//
// The history is trimmed when an entry is appended: entries older than the age limit go, and
// the oldest go while the file is larger than the size limit (the entry being appended always
// stays). The limits come from the environment (CVFBEDIT_HISTORY_DAYS, CVFBEDIT_HISTORY_MB) or
// the defaults below: months of a busy board in a few megabytes per area. The file takes the
// owner, group and mode of the area's N.idx.
#pragma once

#include "dos/dos.h"
#include "filebase/field_write.h"
#include "filebase/records.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::filebase {

// What became of the file of a record, or of the record itself.
inline constexpr const char *kFateKept = "kept";       // record removed, file still in the area
inline constexpr const char *kFateMissing = "missing"; // record removed, file was not there
inline constexpr const char *kFateDeleted = "deleted"; // record removed, file deleted
inline constexpr const char *kFateOverwritten = "overwritten"; // record rewritten in place
inline constexpr const char *kFateAdded = "added";     // record appended (by an undo, an import)
inline constexpr const char *kFateUnnamed = "unnamed"; // a description no index record named
// The record stayed in the base at another place (a sort): only its index record and its place
// before are kept (infoKnown false, no description record), enough to put the order back.
inline constexpr const char *kFateReordered = "reordered";
// "moved:<DOS directory>": the file was moved there; MovedFate and MovedTo make and read it.
std::string MovedFate(std::string_view dosDirectory);
std::optional<std::string> MovedTo(std::string_view fate);

struct HistoryRecord {
  // The records as they were before the change ("added": as they were written). infoRecordNo is
  // the position the description had then.
  FileIndexRecord index{};
  FileInfoRecord info{};
  std::string fate;
  int64_t position = -1; // the index record's position (from 0) before the change, -1: none
  // False when the index record named no description record: `info` is then all zero, and a
  // record registered again gets a new description as adding files makes it.
  bool infoKnown = true;
  // For "overwritten": the description record as the change wrote it, so that undo can tell
  // a record changed again since.
  std::optional<FileInfoRecord> after;
  // For "overwritten" by a change that wrote only some fields (field_write.h): the byte ranges
  // of the description record it wrote, in order. Only these bytes of `info` and `after` are
  // kept in the history (the others read back as zero), and an undo compares and puts back
  // only these, so that the board's rewrites of other fields since stay. Empty: both records
  // are whole (a record rewritten whole, or an entry written before ranges were kept).
  std::vector<FieldWrites::Range> written;
};

// Records of an entry already in the form the history keeps them, made one at a time: an
// operation that images tens of thousands of records (an import of a whole list) holds each as
// its hundred bytes in the entry, not as a HistoryRecord, until the entry is appended; the entry
// is written from these bytes as they stand, not copied into its frame.
class HistoryRecords {
public:
  HistoryRecords() = default;
  HistoryRecords(const std::vector<HistoryRecord> &records); // NOLINT: a list of records is one
  HistoryRecords(std::initializer_list<HistoryRecord> records);

  void add(const HistoryRecord &record);
  // The image of description record `before` overwritten in place, only the fields `written`
  // changed, as `after` holds them: the same bytes as add() of a HistoryRecord with fate
  // "overwritten" and these `written` ranges (which must not be empty), made without one.
  // Returns where its written fields are kept, for putAfter().
  std::size_t addOverwrite(const FileIndexRecord &index, int64_t position,
                           const FileInfoRecord &before, const FileInfoRecord &after,
                           const std::vector<FieldWrites::Range> &written);
  // When `record` (a description record's bytes) holds, in every field written by the overwrite
  // kept at `at`, the bytes before it (then the image undoes a write of its after bytes onto
  // `record`, and nothing another writer put there is lost to it): copies the after bytes into
  // it (only those that differ from the bytes before, within the written fields) and returns
  // true. Else `record` stays as it is.
  bool putAfter(std::size_t at, void *record) const;

  void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::vector<HistoryRecord> decoded() const; // as ReadHistory gives them back
  operator std::vector<HistoryRecord>() const { return decoded(); } // NOLINT
  std::string_view bytes() const { return {bytes_.data(), used_}; }

private:
  void copyAfter(std::size_t at, void *record) const; // the after bytes, unchecked

  // Room is made ahead in steps and kept: the bytes in use are the first `used_`.
  std::string bytes_;
  std::size_t used_ = 0;
  std::size_t count_ = 0;
};

struct HistoryEntry {
  uint64_t id = 0;    // given by AppendHistory: one more than the last entry's, from 1
  int64_t time = 0;   // seconds since 1970, given by AppendHistory from the history clock
  std::string user;   // the host user who made the change
  std::string action; // the command line, or the screen action ("statistics editor: save")
  // "pack", "offline", "repair", "describe", "save", "edit", "rm", "mv", "sort", "import",
  // "undo"
  std::string kind;
  uint64_t undoes = 0; // for an undo: the entry it reversed
  std::vector<HistoryRecord> records;
  // More records, behind `records`, held by the caller until the entry is appended (an entry
  // read has them all in `records`).
  const HistoryRecords *encoded = nullptr;
};

std::string HistoryFileName(std::string_view dataDir, unsigned area); // N.history

struct HistoryLimits {
  int64_t maxAgeSeconds = 183LL * 24 * 3600; // half a year
  int64_t maxBytes = 8LL << 20;              // 8 MiB
};
// The limits of `dos`'s environment: CVFBEDIT_HISTORY_DAYS, CVFBEDIT_HISTORY_MB (whole numbers
// from 1; anything else is ignored).
HistoryLimits HistoryLimitsOf(const dos::Dos &dos);

// The clock of the history (seconds since 1970); tests set a fixed one, an empty one restores
// the host clock.
using HistoryClock = std::function<int64_t()>;
void SetHistoryClock(HistoryClock clock);
int64_t HistoryNow();

// The login name of the host user running the program.
std::string HistoryUser();

// Gives the entry its id, time and (when empty) user, trims the history, appends the entry and
// flushes it to the disk, all under the area's lock. Returns the id, or nullopt when it could
// not be written and flushed (lastIoResult says why): the caller must not make the change.
// `meanwhile` is work that changes nothing (an import readies the pages of the records it will
// write): it runs once the entry is written, while the disk takes it, before the flush is waited
// for; whatever it does, the entry is on the disk before AppendHistory returns.
using WhileFlushing = std::function<void()>;
std::optional<uint64_t> AppendHistory(dos::Dos &dos, std::string_view dataDir, unsigned area,
                                      HistoryEntry entry, const WhileFlushing &meanwhile = {});

struct HistoryContents {
  bool readable = true;              // false: the file exists but cannot be read
  bool torn = false;                 // bytes behind the last whole entry were ignored
  std::vector<HistoryEntry> entries; // oldest first
};
// The whole entries of the area's history; a missing file is an empty history.
HistoryContents ReadHistory(const dos::Dos &dos, std::string_view dataDir, unsigned area);

// The ids of entries that a later undo reversed (and that undo has not itself been undone).
std::vector<uint64_t> UndoneEntries(const std::vector<HistoryEntry> &entries);

// For tests: the frame of an entry exactly as AppendHistory writes it.
std::string EncodeHistoryEntry(const HistoryEntry &entry);

} // namespace cvfb::filebase
