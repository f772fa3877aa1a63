// Describing the files of a base from the files themselves: the FILE_ID.DIZ (or DESC.SDI) an
// upload carries becomes its description, the first line in `description`, the next ones in
// `extendedLines`. Only those two fields of a record ever change.
#pragma once

#include "archive/archive_reader.h"
#include "dos/dos.h"
#include "filebase/records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::maintenance {

enum class DescribeOutcome {
  kDescribed,     // the description was stored (or would be, in a dry run)
  kKept,          // named, but it has a description already and replacing was not asked
  kEmpty,         // the description member holds no text
  kNoDescription, // the archive has neither member at its root
  kEncrypted,     // the rest as archive::ArchiveOutcome says
  kNotAnArchive,
  kDamaged,
  kTimedOut,
  kTooLarge,
  kTooManyMembers,
  kNoReader,
  kFileMissing,
  kCannotOpen,
  kBadName,          // the index names no plain file of the area's directory
  kLink,             // the name is a symbolic link: never followed, never read
  kRecordUnreadable, // the file's description record cannot be read
  kRecordFailed,     // the description record could not be written; ioResult says why
  kGone,             // the file left the base while its archive was read (a pack, a removal)
};

struct DescribedFile {
  std::string name;
  int32_t infoRecordNo = 0;
  int64_t position = -1; // its index position; -1: found by name when written
  DescribeOutcome outcome = DescribeOutcome::kDamaged;
  std::string member;             // the member the description came from
  std::string format;             // kNoReader: the archive's format
  std::vector<std::string> lines; // kDescribed: as stored, the description first
  std::size_t linesDropped = 0;   // lines beyond the record's six
  std::size_t linesCut = 0;       // lines cut to the field's 50 characters
  uint16_t ioResult = dos::kIoOk;

  // The file could not be read, or its record not written (not: it has no description).
  bool failed() const;
};

// The report's words for a file's outcome: "described", "no FILE_ID.DIZ", "encrypted", "not an
// archive", "damaged archive", "timed out", "too large", "no reader for ARJ" and so on.
std::string OutcomeText(const DescribedFile &file);

struct DescribeRequest {
  // Index names or DOS masks ('*', '?'), without regard to case; empty: every file of the base.
  std::vector<std::string> names;
  bool force = false;  // replace every description, not only the "None." of a new file
  bool dryRun = false; // read the archives and report, write nothing
  std::string action;  // for the area's history: the command line
};

struct DescribeReport {
  bool baseOpened = false; // false: nothing was read or written
  uint16_t ioResult = dos::kIoOk;
  std::vector<DescribedFile> files;        // in the order of the index
  std::vector<std::string> unmatchedNames; // names of the request no file of the base has
  // The history entry holding every description as it was before it was overwritten (none
  // when nothing was written); historyFailed: it could not be written, so nothing was.
  std::optional<uint64_t> historyId;
  bool historyFailed = false;

  std::size_t count(DescribeOutcome outcome) const;
  std::size_t failures() const;
};

// done of total files read; called after each.
using DescribeProgress = std::function<void(std::size_t done, std::size_t total)>;

// The lines a record holds of a cleaned description: at most six, each cut to 50 characters.
struct FittedDescription {
  std::vector<std::string> lines;
  std::size_t dropped = 0;
  std::size_t cut = 0;
};
FittedDescription FitDescription(const std::vector<std::string> &cleaned);
// Stores fitted lines: the first in `description`, the rest in extendedLines 1 to 5, the lines
// it does not reach emptied. Nothing else of the record is touched.
void StoreDescription(filebase::FileInfoRecord &record, const std::vector<std::string> &lines);

// Describes the selected files of the base of `area`: those the request names (all without
// names) whose description is "None.", or every one with `force`. `areaDir` is the area's
// directory, a prefix with the backslash rule applied. Once every archive was read, each record
// is read again; the records as they are then go to the area's history in one entry, and only
// then is each written alone; an interrupted pack is recovered first.
DescribeReport DescribeArea(dos::Dos &dos, std::string_view dataDir, unsigned area,
                            std::string_view areaDir, const DescribeRequest &request,
                            const DescribeProgress &progress = {},
                            const archive::ArchiveLimits &limits = {});

// Files just registered (adding files), each with its description record: described whatever
// their descriptions hold.
struct RegisteredFile {
  std::string name;
  int32_t infoRecordNo = 0;
};
DescribeReport DescribeRegisteredFiles(dos::Dos &dos, std::string_view dataDir, unsigned area,
                                       std::string_view areaDir,
                                       const std::vector<RegisteredFile> &files, bool dryRun,
                                       const DescribeProgress &progress = {},
                                       const archive::ArchiveLimits &limits = {});

} // namespace cvfb::maintenance
