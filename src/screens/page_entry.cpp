#include "screens/page_entry.h"

#include "filebase/base_lock.h"

namespace cvfb::screens {

using namespace filebase;

bool SaveFileInfo(bbsdata::Board &board, const PageEntry &entry) {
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
  const bool written = inFile && file.write(position, entry.info);
  const uint16_t failure = inFile ? board.dos.lastIoResult : dos::kIoWriteFault;
  const bool closed = file.close();
  if (!written) {
    board.dos.lastIoResult = failure;
    return false;
  }
  return closed;
}

} // namespace cvfb::screens
