// What a pack would do to a base, found without writing anything: the records it would keep,
// drop and give a new description, and the totals it would write.
#pragma once

#include "dos/dos.h"
#include "filebase/base_reader.h"
#include "maintenance/pack.h"

#include <string_view>

namespace cvfb::maintenance {

struct PackPreview {
  filebase::BaseReadResult read = filebase::BaseReadResult::kCannotOpen;
  bool directoryListed = false; // false: the pack would be refused (the area directory is gone)
  PackReport report;            // as the pack would report it; nothing replaced or written
};

// `onRecord` sees each index record as the pack would treat it.
PackPreview PreviewPack(dos::Dos &dos, std::string_view dataDir, unsigned area,
                        std::string_view filePath, const PackRecordHook &onRecord = {});

} // namespace cvfb::maintenance
