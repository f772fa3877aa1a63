// What the record commands share: the field rules of a description record's texts, the dates
// compared as dates, the files of a base a name or mask selects, and the write of only the
// fields that changed onto a description record as it is now.
#pragma once

#include "dos/dos.h"
#include "filebase/field_write.h"
#include "filebase/records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::maintenance {

// A text (code page 437) for a field of `capacity` characters: nullopt with the reason in
// `error` when it holds a character below 32, or is longer and `truncate` is not set (then it is
// cut).
std::optional<std::string> FieldText(std::string_view text, std::size_t capacity, bool truncate,
                                     std::string &error);

// "mm/dd/yyyy" of a real day, as a number yyyymmdd that orders dates; nullopt for anything else.
std::optional<int32_t> DateNumber(std::string_view text);
// A date as the records hold it from "mm/dd/yyyy" (also m/d/yy) typed by a sysop; nullopt when
// it is no real day.
std::optional<std::string> NormalDate(std::string_view text);

// Lines of a description list for a record: each line wrapped at word ends into lines of 50
// characters, the first as the description and up to five more as extended lines. `dropped`
// counts the lines, whole or wrapped, that did not fit.
std::vector<std::string> FitListLines(std::vector<std::string> lines, std::size_t &dropped);

// The index records a set of names or DOS masks selects (any case), in index order.
struct NameMatch {
  int64_t position = 0;
  filebase::FileIndexRecord index{};
};
struct NameSelection {
  std::vector<NameMatch> matches;
  std::vector<std::string> unmatched; // names or masks that matched no record
};
NameSelection SelectByName(const std::vector<filebase::FileIndexRecord> &index,
                           const std::vector<std::string> &names);
bool MatchesAnyName(const std::vector<std::string> &names, std::string_view fileName);

// The whole index of an open base; false on a read error.
bool ReadIndex(filebase::FileBase &base, std::vector<filebase::FileIndexRecord> &index);

// The position of the index record naming `name` now: `position` when it still does, else the
// first that does (a pack moved it), else nullopt (it went).
std::optional<int64_t> FindNow(filebase::FileBase &base, int64_t position, std::string_view name);

// The fields of `after` that differ from `before`, by their names in the JSON documents
// ("description", "extendedLines", "uploaderName", "uploaderNumber", "uploadDate", "fileSize").
std::vector<std::string> ChangedFields(const filebase::FileInfoRecord &before,
                                       const filebase::FileInfoRecord &after);

// The fields in which `after` differs from `before`, as byte ranges of the record: each field
// whole, the extended lines one line at a time, so that a board writing another line keeps it.
filebase::FieldWrites ChangedFieldWrites(const filebase::FileInfoRecord &before,
                                         const filebase::FileInfoRecord &after);
// The same into `writes`, cleared first (made once for thousands of records).
void ChangedFieldWrites(const filebase::FileInfoRecord &before,
                        const filebase::FileInfoRecord &after, filebase::FieldWrites &writes);

// Writes into description record `infoRecordNo` only the fields in which `after` differs from
// `before`, as filebase/field_write.h writes a record's fields beside the board; the caller
// holds the area's lock and read `before` under it. False (lastIoResult set) when the base was
// replaced since it was opened or a write failed.
bool WriteChangedFields(dos::Dos &dos, filebase::FileBase &base, int64_t infoRecordNo,
                        const filebase::FileInfoRecord &before,
                        const filebase::FileInfoRecord &after);
// The same into the bytes of a record held in memory (a mapping of the description file).
void CopyChangedFields(uint8_t *record, const filebase::FileInfoRecord &before,
                       const filebase::FileInfoRecord &after);

} // namespace cvfb::maintenance
