/*
 * Saves changed fields of one page entry through UpdateFileRecords and turns the outcome into
 * texts for the screen. The entry changes only after a successful write, so a failed save leaves
 * the page copy as it was. ShowSaveError then puts the reason in a box.
 */
#include "screens/page_entry.h"

#include "dos/host_io.h"
#include "screens/error_box.h"

namespace cvfb::screens {

using namespace filebase;

SaveResult SaveFileInfo(bbsdata::Board &board, PageEntry &entry, const RecordChanges &changes,
                        std::string_view action) {
  SaveResult saved;
  const unsigned area = board.working.currentArea;
  const std::string name = entry.index.fileName.get();
  if (!entry.loaded) {
    // No disk call is made on this path, so the result code is set by hand for callers that look
    // at it.
    board.dos.lastIoResult = dos::kIoWriteFault;
    saved.reason = "the file's records were never read";
    return saved;
  }
  RecordTarget target;
  target.position = entry.position;
  target.fileName = name;
  target.readFrom = entry.readFrom;
  target.seenInfo = entry.info;
  // The record as it is now goes to the history before the write, so that undo can put it back.
  const HistoryNote note{"save", std::string(action)};
  const UpdateResult result =
      UpdateFileRecords(board.dos, board.dataDir(), area, target, changes, {}, &note);
  if (!result.written()) {
    saved.reason = UpdateFailureText(result, name, area);
    return saved;
  }
  // Position and base are renewed along with the records, so the next save starts from where the
  // file is now.
  entry.index = result.index;
  entry.info = result.info;
  entry.position = result.position;
  entry.readFrom = result.base;
  saved.saved = true;
  saved.foundElsewhere = result.outcome == UpdateOutcome::kWrittenElsewhere;
  if (saved.foundElsewhere) {
    // Positions count from 0 and the operator's numbers from 1: position 4 is shown as file 5.
    saved.status = "The base changed meanwhile: saved to " + name + ", now file " +
                   std::to_string(result.position + 1) + " of the base";
  }
  return saved;
}

void ShowSaveError(tui::Toolkit &tk, const std::string &what, const std::string &reason) {
  std::string sentence = reason;
  if (!sentence.empty()) {
    sentence[0] = dos::AsciiUpper(sentence[0]);
    sentence += ".";
  }
  ShowWrappedError(tk, "Error", what, sentence);
}

} // namespace cvfb::screens
