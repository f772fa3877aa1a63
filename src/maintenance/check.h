// Checking a base against the rules that tie its two files, its area record and its area
// directory together. A check reads and never writes: not even the recovery of an interrupted
// pack, whose temporaries it only reads to tell what a recovery would do with them.
#pragma once

#include "archive/archive_reader.h"
#include "bbsdata/area_record.h"
#include "dos/dos.h"
#include "filebase/records.h"
#include "maintenance/base_survey.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::maintenance {

enum class FindingKind {
  kAreaDirectoryMissing, // the area directory cannot be listed
  kBaseMissing,          // n.idx or n.cvn missing or unreadable
  kPackLeftovers,        // n.ibi or n.ibh of an interrupted pack
  kPartialRecord,        // a file of the base ends in part of a record
  kDescriptionCount,     // the description file does not hold one record more than the index
  kFileCount,            // the area record's fileCount is not the number of index records
  kFileCountOverLimit,   // more index records than a fileCount can hold
  kTotalKilobytes,       // totalKilobytes is not the measured sum by the kilobyte rule
  kInfoRecordNoZero,     // infoRecordNo 0 (the header) or negative
  kInfoRecordNoPastEnd,  // infoRecordNo at or past the end of the description file
  kInfoRecordNoShared,   // infoRecordNo named by an earlier index record too
  kLengthBeyondField,    // a length byte above its field's capacity
  kBadFileName,          // a name no DOS file can have
  kListedTwice,          // a second index record for one file
  kFileMissing,          // listed, not in the area directory
  kFileUnlisted,         // in the area directory, not listed
  kUnnamedDescription,   // a description record no index record names
  kFileIsLink,           // a name of the area directory is a symbolic link, never followed
  kArchiveDamaged,       // CheckArchives: a listed archive that does not read whole
};

// A stable lower-case identifier of the kind, e.g. "file-missing".
const char *FindingKindName(FindingKind kind);

struct Finding {
  FindingKind kind;
  int64_t indexPosition = -1; // the index record concerned, from 0; -1 for none
  int64_t infoRecordNo = -1;  // the description record concerned; -1 for none
  std::string name;           // the file (code page 437) or the base file concerned
  std::string expected;       // what the rule asks for
  std::string found;          // what the base holds
};

struct CheckReport {
  bool directoryListed = false;
  bool baseRead = false; // both files of the base could be read to their ends
  // The recovery an interrupted pack would get: the index checked is the one it would leave.
  bool packWouldFinish = false;
  bool packWouldUndo = false;
  std::vector<Finding> findings;
  int64_t indexRecords = 0;
  int16_t fileCount = 0; // the totals the area record should hold
  int32_t totalKilobytes = 0;

  bool clean() const { return findings.empty(); }
};

// Progress through the index records: `done` of `total`.
using CheckProgress = std::function<void(int64_t done, int64_t total)>;

// Checks the base of `area` in `dataDir` and its directory `record.filePath` against `record`.
CheckReport CheckFileBase(dos::Dos &dos, std::string_view dataDir, unsigned area,
                          const bbsdata::AreaRecord &record, const CheckProgress &progress = {});
// The same on a survey already made of the base (repair's own), so that it is read once.
CheckReport CheckSurveyedBase(dos::Dos &dos, const bbsdata::AreaRecord &record,
                              const BaseSurvey &survey, const CheckProgress &progress = {});

// Reads every listed file of the base's area directory whole, each archive in the bounded child
// of describe (every member's data, checksums verified), and finds each archive that does not
// read whole: damaged, timed out, past the member bound, or a file whose archive extension
// promises an archive no reader recognises. Files that are missing, no archive, encrypted or of
// a format no installed reader handles are not findings here. Nothing is written.
struct ArchiveCheckReport {
  bool baseRead = false;
  std::size_t archivesRead = 0; // files read (missing ones are not)
  std::vector<Finding> findings;
};
ArchiveCheckReport CheckArchives(dos::Dos &dos, std::string_view dataDir, unsigned area,
                                 const bbsdata::AreaRecord &record,
                                 const CheckProgress &progress = {},
                                 const archive::ArchiveLimits &limits = {});

// The fields of the records whose length byte is above the capacity, by name ("fileName",
// "description", ...). The fields the board alone interprets are not looked at.
std::vector<const char *> FieldsBeyondCapacity(const filebase::FileIndexRecord &record);
std::vector<const char *> FieldsBeyondCapacity(const filebase::FileInfoRecord &record);
// Sets each such length byte to the capacity: the text read from the field stays the same.
void ClampLengths(filebase::FileIndexRecord &record);
void ClampLengths(filebase::FileInfoRecord &record);

// Why no DOS file can have `name` (empty, over 12 characters, a path separator, a colon, a
// control character), or nullopt when one can.
std::optional<std::string> BadDosNameReason(std::string_view name);

} // namespace cvfb::maintenance
