// What the record commands (edit, rm, mv, sort, import) hand to the area's history before they
// change anything: the records as they are, each with what becomes of it. The history itself is
// the caller's; an operation only calls the writer, once per area it changes, and changes nothing
// when it fails.
#pragma once

#include "filebase/records.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::maintenance {

struct BeforeImage {
  filebase::FileIndexRecord index{};
  filebase::FileInfoRecord info{};
  // "kept", "moved:<DOS directory>", "deleted" or "overwritten".
  std::string fate;
};

// Writes and flushes the before-images of one change of `area`; `kind` is the command ("edit",
// "rm", "mv", "sort", "import"). False: the caller must not make the change. An empty writer
// keeps no history.
using HistoryWriter = std::function<bool(unsigned area, std::string_view kind,
                                         const std::vector<BeforeImage> &records)>;

inline bool WriteHistory(const HistoryWriter &writer, unsigned area, std::string_view kind,
                         const std::vector<BeforeImage> &records) {
  return !writer || records.empty() || writer(area, kind, records);
}

} // namespace cvfb::maintenance
