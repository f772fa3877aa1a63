#include "maintenance/record_history.h"

namespace cvfb::maintenance {

HistoryWriter AreaHistoryWriter(dos::Dos &dos, std::string dataDir, std::string action) {
  return [&dos, dataDir = std::move(dataDir), action = std::move(action)](
             unsigned area, std::string_view kind, std::vector<filebase::HistoryRecord> records) {
    filebase::HistoryEntry entry;
    entry.action = action;
    entry.kind = std::string(kind);
    entry.records = std::move(records);
    return filebase::AppendHistory(dos, dataDir, area, std::move(entry)).has_value();
  };
}

filebase::HistoryRecord HistoryImage(const filebase::FileIndexRecord &index,
                                     const filebase::FileInfoRecord &info, std::string fate,
                                     int64_t position) {
  filebase::HistoryRecord record;
  record.index = index;
  record.info = info;
  record.fate = std::move(fate);
  record.position = position;
  return record;
}

} // namespace cvfb::maintenance
