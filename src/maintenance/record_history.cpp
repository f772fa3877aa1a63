#include "maintenance/record_history.h"

namespace cvfb::maintenance {

namespace {
constexpr std::string_view kAddedFromPrefix = "added:from:";
} // namespace

std::string AddedFromFate(std::string_view dosDirectory) {
  return std::string(kAddedFromPrefix) + std::string(dosDirectory);
}

bool IsAddedFate(std::string_view fate) {
  return fate == filebase::kFateAdded ||
         fate.substr(0, kAddedFromPrefix.size()) == kAddedFromPrefix;
}

std::optional<std::string> AddedFrom(std::string_view fate) {
  if (fate.substr(0, kAddedFromPrefix.size()) != kAddedFromPrefix) {
    return std::nullopt;
  }
  return std::string(fate.substr(kAddedFromPrefix.size()));
}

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
