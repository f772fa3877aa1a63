// Editing fields of description records from a script: only the fields asked for change, each
// written onto the record as it is at the moment of the write.
#pragma once

#include "dos/dos.h"
#include "filebase/records.h"
#include "maintenance/record_history.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::maintenance {

// The fields to set, texts in code page 437 and already within the field rules (FieldText).
struct FieldChanges {
  std::optional<std::string> description;
  std::map<std::size_t, std::string> extendedLines; // line 1 to 5
  bool clearExtended = false;                       // before the lines given are set
  std::optional<std::string> uploaderName;
  std::optional<int16_t> uploaderNumber;
  std::optional<std::string> uploadDate; // mm/dd/yyyy
  bool sizeFromFile = false;             // the size of the file in the area's directory

  bool empty() const;
};

// Applies the changes to a record; `fileSize` is used with sizeFromFile.
void ApplyChanges(const FieldChanges &changes, int32_t fileSize, filebase::FileInfoRecord &record);

enum class EditOutcome {
  kChanged,          // written (or would be, in a dry run)
  kUnchanged,        // the record holds these values already: nothing written
  kFileMissing,      // --size-from-file, and the file is not in the area's directory
  kGone,             // the record went (another process removed it) before it was written
  kRecordUnreadable, // its description record cannot be read
  kWriteFailed,      // ioResult says why
  kInUse,            // another cvfbedit process held the base
  kHistoryFailed,    // the history could not be written: nothing changed
};

struct EditedFile {
  std::string name;
  int64_t position = 0; // of its index record, from 0
  int32_t infoRecordNo = 0;
  EditOutcome outcome = EditOutcome::kRecordUnreadable;
  filebase::FileInfoRecord before{}, after{};
  std::vector<std::string> fields; // the fields changed
  uint16_t ioResult = dos::kIoOk;
};

struct EditRequest {
  std::vector<std::string> names; // names or DOS masks, any case
  bool allMatches = false;        // several files may match; otherwise that is refused
  FieldChanges changes;
  bool dryRun = false;
  HistoryWriter history;
  // Runs under the lock between the read of a record and the write of its fields (tests).
  std::function<void(const EditedFile &)> beforeWrite;
};

enum class EditRefusal {
  kNone,
  kBaseCannotBeOpened, // ioResult says why
  kNoMatch,            // no record matches a name
  kSeveralMatches,     // without allMatches
};

struct EditReport {
  EditRefusal refusal = EditRefusal::kNone;
  uint16_t ioResult = dos::kIoOk;
  std::vector<std::string> unmatched;
  std::vector<EditedFile> files; // in index order
};

// Edits the records of the base of `area` that the names select. `areaDir` is the area's
// directory (backslash rule applied), for sizeFromFile. An interrupted pack is recovered first.
EditReport EditRecords(dos::Dos &dos, std::string_view dataDir, unsigned area,
                       std::string_view areaDir, const EditRequest &request);

} // namespace cvfb::maintenance
