// Importing the descriptions of a FILES.BBS or DESCRIPT.ION list into a base: each listed file
// the base holds gets the list's description (only while it is still "None.", or always with
// update); with addMissing, listed files of the area's directory that the base lacks are
// registered with it, as adding files registers them.
#pragma once

#include "bbsdata/area_record.h"
#include "dos/dos.h"
#include "maintenance/description_list.h"
#include "maintenance/record_history.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::maintenance {

enum class ListEncoding { kCp437, kUtf8 };

enum class ImportOutcome {
  kSet,            // the description was written (or would be, in a dry run)
  kKept,           // the record has a description already (no update asked), or the same one
  kNotInBase,      // no record of the base has the name
  kNotInDirectory, // addMissing: the file is neither in the base nor in the area's directory
  kAdded,          // addMissing: registered with the list's description
  kUnparsable,     // the line could not be read (why)
  kNoDescription,  // the entry holds no text
  kBaseFull,       // addMissing: the base holds filebase::kMaxFileCount files
  kFailed,         // a record could not be read or written (ioResult), or the history failed
};

struct ImportedLine {
  std::size_t lineNumber = 0;
  std::string name;
  ImportOutcome outcome = ImportOutcome::kUnparsable;
  std::vector<std::string> lines; // as stored, the description first
  std::size_t linesDropped = 0;   // lines, whole or wrapped, beyond the record's six
  std::string why;                // kUnparsable, kFailed
  uint16_t ioResult = dos::kIoOk;
};

struct ImportRequest {
  std::string list;     // the list's bytes
  std::string listName; // its file name, for the format's detection
  ListFormat format = ListFormat::kAuto;
  ListEncoding encoding = ListEncoding::kCp437;
  bool update = false;
  bool addMissing = false;
  bool dryRun = false;
  std::string uploaderName; // of files registered
  std::string dateText;
  HistoryWriter history;
};

struct ImportReport {
  bool baseOpened = false; // false: nothing was written (ioResult)
  uint16_t ioResult = dos::kIoOk;
  ListFormat format = ListFormat::kFilesBbs;
  std::vector<ImportedLine> lines; // in the list's order, unparsable lines among them
  int16_t filesAdded = 0;
  bool totalsWritten = true;

  std::size_t count(ImportOutcome outcome) const;
};

ImportReport ImportList(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
                        const ImportRequest &request);

} // namespace cvfb::maintenance
