#include "screens/take_offline_dialog.h"

#include "dos/host_io.h"
#include "filebase/base_lock.h"
#include "filebase/open_base.h"
#include "maintenance/pack.h"
#include "maintenance/take_offline.h"
#include "screens/add_files_dialog.h"
#include "screens/error_box.h"
#include "tui/ask_text.h"
#include "tui/dialogs.h"
#include "tui/dir_list.h"
#include "tui/toolkit.h"

namespace cvfb::screens {

using namespace filebase;

using namespace maintenance;

namespace {

void ShowRefusal(bbsdata::Board &board, tui::Toolkit &tk, OfflineRefusal refusal) {
  switch (refusal) {
  case OfflineRefusal::kNone:
    return;
  case OfflineRefusal::kNoWorkingRecord:
    tui::ShowErrorBox(tk, "ERROR", "The record of the working area could not be read");
    return;
  case OfflineRefusal::kBaseCannotBeOpened:
    tui::ShowErrorBox(tk, "ERROR", OpenFailureMessage(board.dos, board.working.currentArea));
    return;
  case OfflineRefusal::kDestinationIsArea:
    tui::ShowErrorBox(tk, "ERROR", "Files cannot be moved into their own directory");
    return;
  case OfflineRefusal::kBaseInUse:
    tui::ShowErrorBox(tk, "ERROR", BaseInUseMessage(board.working.currentArea));
    return;
  }
}

// The refusals that can be told before anything is asked about the move itself.
OfflineRefusal AreaRefusal(bbsdata::Board &board) {
  if (!board.working.recordValid) {
    return OfflineRefusal::kNoWorkingRecord;
  }
  return FileBaseOpens(board) ? OfflineRefusal::kNone : OfflineRefusal::kBaseCannotBeOpened;
}

// Asks whether and where to move; false when the operator gave up at the destination or named
// the area's own directory.
bool AskMoveOrDelete(bbsdata::Board &board, tui::Toolkit &tk, OfflineRequest &request) {
  request.move = tui::AskYesNo(tk, kMoveQuestion) == tui::ResultAccepted;
  if (!request.move) {
    return true;
  }
  const std::string answer = tui::AskText(tk, kDestinationPrompt);
  if (answer.empty()) {
    return false;
  }
  request.destinationDir = dos::AddBackslash(answer);
  if (IsAreaDirectory(board.dos, AreaDirectory(board), request.destinationDir)) {
    ShowRefusal(board, tk, OfflineRefusal::kDestinationIsArea);
    return false;
  }
  return true;
}

void PackOnRequest(bbsdata::Board &board, tui::Toolkit &tk) {
  if (tui::AskYesNo(tk, kEraseStatisticsQuestion) != tui::ResultAccepted) {
    return;
  }
  tui::OpenHoldWindow(tk);
  tk.console().writeLine(kPackHoldLine);
  tk.present();
  const PackReport report = PackFileBase(board);
  const std::string failure = PackFailureText(report);
  tk.console().writeLine(report.replaced && failure.empty() ? kPackDoneLine : kPackFailedLine);
  tk.present();
  tui::CloseHoldWindow(tk);
  // A flush or a rename that failed is told in a box, also after the new base was put in
  // place; the hold line has said the rest.
  if (!failure.empty() && (report.replaced || report.rolledBack || report.finishPending)) {
    std::string sentence = failure;
    sentence[0] = dos::AsciiUpper(sentence[0]);
    ShowWrappedError(tk, "ERROR", "", sentence + ".");
  }
}

} // namespace

void TakeFilesOffline(bbsdata::Board &board, tui::Toolkit &tk) {
  tui::DirList list(tk);
  PrepareFileList(list, board.dos, AreaDirectory(board));
  list.run();
  list.remove();
  if (ListCancelled(list)) {
    return;
  }
  if (const OfflineRefusal refusal = AreaRefusal(board); refusal != OfflineRefusal::kNone) {
    ShowRefusal(board, tk, refusal);
    return;
  }
  OfflineRequest request;
  request.names = TaggedNames(list);
  if (!AskMoveOrDelete(board, tk, request)) {
    return;
  }
  if (tui::AskYesNo(tk, kContinueQuestion) == tui::ResultAccepted) {
    ShowRefusal(board, tk, MoveOrDeleteFiles(board, request).refusal);
  }
  PackOnRequest(board, tk);
}

} // namespace cvfb::screens
