#include "screens/take_offline_dialog.h"

#include "dos/host_io.h"
#include "filebase/base_lock.h"
#include "filebase/new_record.h"
#include "filebase/open_base.h"
#include "maintenance/pack.h"
#include "maintenance/take_offline.h"
#include "screens/add_files_dialog.h"
#include "screens/error_box.h"
#include "tui/ask_text.h"
#include "tui/dialogs.h"
#include "tui/dir_list.h"
#include "tui/message_box.h"
#include "tui/toolkit.h"

#include <map>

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
  case OfflineRefusal::kHistoryNotWritten:
    tui::ShowErrorBox(tk, "ERROR", "The history of the area could not be written: nothing done");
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

// A question whose answer is No unless Yes is chosen: No has the focus, so Enter keeps the base.
bool AskDefaultNo(tui::Toolkit &tk, const std::vector<std::string> &lines) {
  const uint8_t text = tui::Attr(tui::kBlack, tui::kLightGrey);
  tui::MessageBox box(tk, tui::BoxKind::Message, "", tui::BorderStyle::Single,
                      {tui::Attr(tui::kRed, tui::kLightGrey), text, text, text});
  box.addLine("");
  for (const std::string &line : lines) {
    box.addLine(" " + line + " ");
  }
  box.addLine("");
  box.setButtons(
      {{"  ~N~o   ", tui::ResultCancelled, 'N'}, {"  ~Y~es  ", tui::ResultAccepted, 'Y'}});
  return box.run() == tui::ResultAccepted;
}

PackReport RunPack(bbsdata::Board &board, tui::Toolkit &tk, const PackOptions &options) {
  tui::OpenHoldWindow(tk);
  tk.console().writeLine(kPackHoldLine);
  tk.present();
  PackReport report = PackFileBase(board.dos, board.dataDir(), board.working, options);
  return report;
}

void PackOnRequest(bbsdata::Board &board, tui::Toolkit &tk,
                   const std::map<std::string, std::string> &fates) {
  if (tui::AskYesNo(tk, kEraseStatisticsQuestion) != tui::ResultAccepted) {
    return;
  }
  PackOptions options;
  options.uploaderName = ReadUploaderName(board.dos, board.config);
  options.dateText = TodayText(board.dos);
  options.history.action = kOfflinePackAction;
  options.history.fates = fates;
  PackReport report = RunPack(board, tk, options);
  if (report.refusedDrop) {
    tui::CloseHoldWindow(tk);
    if (!AskDefaultNo(tk, {kEmptyAreaQuestion1, kEmptyAreaQuestion2})) {
      return;
    }
    options.guard.force = true;
    report = RunPack(board, tk, options);
  }
  const std::string failure = PackFailureText(report);
  tk.console().writeLine(report.replaced && failure.empty() ? kPackDoneLine : kPackFailedLine);
  tk.present();
  tui::CloseHoldWindow(tk);
  // A failure is told in a box: a flush or a rename that failed, also after the new base was
  // put in place, and a pack that was refused before it changed anything (the base in use, the
  // history not written, a new base the board could not open), whose hold line says only that
  // it failed.
  if (!failure.empty()) {
    ShowWrappedError(tk, "ERROR", "", Sentence(failure));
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
  std::map<std::string, std::string> fates;
  if (tui::AskYesNo(tk, kContinueQuestion) == tui::ResultAccepted) {
    const OfflineReport report =
        MoveOrDeleteFiles(board, request, request.move ? kOfflineMoveAction : kOfflineDeleteAction);
    ShowRefusal(board, tk, report.refusal);
    fates = report.fates;
  }
  PackOnRequest(board, tk, fates);
}

} // namespace cvfb::screens
