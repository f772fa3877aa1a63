/*
 * Runs the keep-or-drop decision of a pack over the index records of a base: the area directory is
 * listed first, then each record's name is looked up in that listing while the base is read.
 */
#include "maintenance/pack_preview.h"

#include "bbsdata/area_record.h"
#include "filebase/base_files.h"
#include "filebase/totals.h"

namespace cvfb::maintenance {

using namespace filebase;

PackPreview PreviewPack(dos::Dos &dos, std::string_view dataDir, unsigned area,
                        std::string_view filePath, const PackRecordHook &onRecord) {
  PackPreview preview;
  DirectorySizes files;
  preview.directoryListed = files.read(dos, filePath);
  if (!preview.directoryListed) {
    // Set because the default is kCannotOpen: the caller should see a missing directory, not a
    // base that would not open.
    preview.read = BaseReadResult::kRead;
    return preview;
  }
  PackReport &report = preview.report;
  int64_t kilobytes = 0;
  preview.read = ReadBase(dos, dataDir, area, [&](const BaseEntry &entry) {
    PackedRecord outcome{entry.index->fileName.get()};
    if (const auto size = files.find(outcome.fileName)) {
      outcome.kept = true;
      outcome.size = *size;
      outcome.descriptionMade = entry.info == nullptr;
      ++report.keptRecords;
      report.descriptionsMade += outcome.descriptionMade;
      // Rounded per file before summing: 1500 and 2048 bytes give 1 + 2.
      kilobytes += bbsdata::KilobytesOf(*size);
    } else {
      ++report.droppedRecords;
    }
    if (onRecord) {
      onRecord(outcome);
    }
    return true;
  });
  report.opened = preview.read == BaseReadResult::kRead;
  report.fileCount = CappedFileCount(report.keptRecords);
  report.totalKilobytes = CappedKilobytes(kilobytes);
  return preview;
}

} // namespace cvfb::maintenance
