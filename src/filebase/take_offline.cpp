/*
 * Takes tagged files of the working area off the disk, either by deleting them or by copying them
 * to another directory and then deleting the originals. TakeFilesOffline holds the dialogue: it
 * has the operator tag files, checks the area, fills an OfflineRequest and hands it to
 * MoveOrDeleteFiles. That function shows nothing on the screen and makes its own checks, so it can
 * be called without the dialogue; it passes the names one by one to an OfflineRun and gathers the
 * results in a report. The index records of the files stay until the pack offered at the end.
 */
#include "filebase/take_offline.h"

#include "filebase/add_files.h"
#include "filebase/pack.h"
#include "tui/ask_text.h"
#include "tui/dialogs.h"
#include "tui/dir_list.h"
#include "tui/toolkit.h"

namespace cvfb::filebase {

namespace {

// The name is joined straight onto the area directory, so a separator or a drive colon could lead
// out of it: "..\KEEP.ZIP" fails at its backslash. An empty name would leave the directory itself
// as the path.
bool IsBareFileName(std::string_view name) {
  return !name.empty() && name.find_first_of("\\/:") == std::string_view::npos;
}

// Flushes the copy to the disk, so that the original is never deleted while the only complete
// copy of the file is still in memory.
bool SyncFile(dos::Dos &dos, const std::string &path) {
  dos::RecordFile file(dos, 1);
  // A copy that cannot be reopened counts as not synced, and move() then keeps the original.
  const bool synced = file.openExisting(path) && file.sync();
  file.close();
  return synced;
}

class OfflineRun {
public:
  OfflineRun(dos::Dos &dos, std::string areaDir, const OfflineRequest &request)
      : dos_(dos), areaDir_(std::move(areaDir)), request_(request) {}

  // A failure is recorded in the outcome of its own file and does not stop the names after it.
  OfflineFile handle(const std::string &name) {
    OfflineFile file{name};
    if (!IsBareFileName(name)) {
      file.outcome = OfflineOutcome::kBadName;
    } else if (request_.move) {
      move(file);
    } else {
      const bool deleted = dos_.deleteFile(areaDir_ + name);
      file.outcome = deleted ? OfflineOutcome::kDeleted : OfflineOutcome::kDeleteFailed;
    }
    return file;
  }

private:
  // There is no command interpreter on this host, so the copy is the editor's own: no program is
  // started, no interrupt handlers are put back and reinstalled around it, and no file name can
  // ever be read as a command.
  void move(OfflineFile &file) {
    const std::string source = areaDir_ + file.name;
    const std::string dest = request_.destinationDir + file.name;
    // Two different paths can lead to one host file, through a hard link for instance. Copying it
    // onto itself and deleting the source could lose the contents, so this is checked before the
    // copy.
    if (dos_.sameFile(source, dest)) {
      file.outcome = OfflineOutcome::kSameFile;
      return;
    }
    // Taken before the copy, as the measure for the check below. A negative size gives nothing to
    // compare with, so the copy is then rejected.
    const int32_t sourceSize = dos_.fileSize(source);
    file.copyResult = dos_.copyFile(source, dest);
    if (file.copyResult != dos::kCopyOk) {
      file.outcome = OfflineOutcome::kCopyFailed;
      return;
    }
    // The original may go only once the copy is flushed and has the full length. If 2048 bytes
    // were copied as 1024, the copy is deleted, the original stays and the outcome is
    // kCopyIncomplete.
    if (sourceSize < 0 || !SyncFile(dos_, dest) || dos_.fileSize(dest) != sourceSize) {
      dos_.deleteFile(dest);
      file.outcome = OfflineOutcome::kCopyIncomplete;
      return;
    }
    // By now the copy is complete, so a failed delete loses nothing: the file simply exists in
    // both places.
    file.outcome =
        dos_.deleteFile(source) ? OfflineOutcome::kMoved : OfflineOutcome::kCopiedOriginalKept;
  }

  dos::Dos &dos_;
  std::string areaDir_;
  // Held by reference, so the request must outlive the run.
  const OfflineRequest &request_;
};

} // namespace

std::string AreaDirectory(const bbsdata::Board &board) {
  return dos::AddBackslash(board.working.currentAreaRecord.filePath.get());
}

bool IsAreaDirectory(const dos::Dos &dos, std::string_view areaDir,
                     std::string_view destinationDir) {
  // Asks the file system layer instead of comparing text, so another spelling of the path or a
  // symbolic link to the directory matches too.
  return dos.sameFile(areaDir, destinationDir);
}

OfflineReport MoveOrDeleteFiles(bbsdata::Board &board, const OfflineRequest &request) {
  OfflineReport report;
  const std::string areaDir = AreaDirectory(board);
  // The order matters: areaDir comes from the working record, and is used only after recordValid
  // has held. A refusal leaves report.files empty, as no name has been handled yet.
  if (!board.working.recordValid) {
    report.refusal = OfflineRefusal::kNoWorkingRecord;
  } else if (!FileBaseOpens(board)) {
    report.refusal = OfflineRefusal::kBaseCannotBeOpened;
  } else if (request.move && IsAreaDirectory(board.dos, areaDir, request.destinationDir)) {
    report.refusal = OfflineRefusal::kDestinationIsArea;
  }
  if (report.refusal != OfflineRefusal::kNone) {
    return report;
  }
  OfflineRun run(board.dos, areaDir, request);
  for (const std::string &name : request.names) {
    report.files.push_back(run.handle(name));
  }
  return report;
}

} // namespace cvfb::filebase

namespace cvfb::filebase {

namespace {

void ShowRefusal(bbsdata::Board &board, tui::Toolkit &tk, OfflineRefusal refusal) {
  switch (refusal) {
  case OfflineRefusal::kNone:
    return;
  case OfflineRefusal::kNoWorkingRecord:
    tui::ShowErrorBox(tk, "ERROR", "The record of the working area could not be read");
    return;
  case OfflineRefusal::kBaseCannotBeOpened:
    tui::ShowErrorBox(tk, "ERROR", CannotOpenBaseMessage(board.working.currentArea));
    return;
  case OfflineRefusal::kDestinationIsArea:
    tui::ShowErrorBox(tk, "ERROR", "Files cannot be moved into their own directory");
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
    // Delete mode reads no destination, so destinationDir stays as it is.
    return true;
  }
  const std::string answer = tui::AskText(tk, kDestinationPrompt);
  if (answer.empty()) {
    return false;
  }
  // move() appends the file name directly: without the backslash "C:\OLD" and "A.ZIP" would become
  // "C:\OLDA.ZIP".
  request.destinationDir = dos::AddBackslash(answer);
  // MoveOrDeleteFiles would refuse this as well, but here the operator hears of it before being
  // asked to confirm.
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
  // Presented before the pack starts, so that the hold line is on the screen while it runs.
  tk.present();
  const PackReport report = PackFileBase(board);
  tk.console().writeLine(report.replaced ? kPackDoneLine : kPackFailedLine);
  tk.present();
  tui::CloseHoldWindow(tk);
}

} // namespace

void TakeFilesOffline(bbsdata::Board &board, tui::Toolkit &tk) {
  tui::DirList list(tk);
  PrepareFileList(list, board.dos, AreaDirectory(board));
  list.run();
  // The list leaves the screen before the questions appear, but the object must live on: the
  // cancel state and the tagged names are still read from it below.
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
  // Declining leaves the files alone but still leads to the offer of a pack, unlike the earlier
  // returns, which skip it.
  if (tui::AskYesNo(tk, kContinueQuestion) == tui::ResultAccepted) {
    ShowRefusal(board, tk, MoveOrDeleteFiles(board, request).refusal);
  }
  PackOnRequest(board, tk);
}

} // namespace cvfb::filebase
