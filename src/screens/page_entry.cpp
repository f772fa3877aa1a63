#include "screens/page_entry.h"

#include "filebase/base_lock.h"
#include "filebase/history.h"

#include <cstring>

namespace cvfb::screens {

using namespace filebase;

namespace {

// The record as it is now, with what the save writes over it, goes to the history before the
// write; a save that changes no byte needs no entry.
bool RecordInHistory(bbsdata::Board &board, dos::DataFile<FileInfoRecord> &file,
                     const PageEntry &entry, int64_t position, std::string_view action) {
  FileInfoRecord now;
  if (!file.read(position, now)) {
    return false;
  }
  if (std::memcmp(&now, &entry.info, sizeof now) == 0) {
    return true;
  }
  HistoryEntry history;
  history.kind = "save";
  history.action = action;
  HistoryRecord record;
  record.index = entry.index;
  record.info = now;
  record.fate = kFateOverwritten;
  record.after = entry.info;
  history.records.push_back(record);
  return AppendHistory(board.dos, board.dataDir(), board.working.currentArea, std::move(history))
      .has_value();
}

} // namespace

bool SaveFileInfo(bbsdata::Board &board, const PageEntry &entry, std::string_view action) {
  if (!entry.loaded) {
    board.dos.lastIoResult = dos::kIoWriteFault;
    return false;
  }
  // Another cvfbedit process (a pack from cron) never writes the base at the same moment.
  const filebase::BaseLock lock(board.dos, board.dataDir(), board.working.currentArea);
  if (!lock.held())
    return false;
  dos::DataFile<FileInfoRecord> file(board.dos);
  if (!file.openExisting(InfoFileName(board.dataDir(), board.working.currentArea)))
    return false;
  // Position 0 is the board's header and a position at the end would grow the file: neither is
  // a record this entry was read from.
  const int64_t position = entry.index.infoRecordNo.get();
  const bool inFile = position >= 1 && position < file.count();
  const bool written = inFile && RecordInHistory(board, file, entry, position, action) &&
                       file.write(position, entry.info);
  const uint16_t failure = inFile ? board.dos.lastIoResult : dos::kIoWriteFault;
  const bool closed = file.close();
  if (!written) {
    board.dos.lastIoResult = failure;
    return false;
  }
  return closed;
}

} // namespace cvfb::screens
