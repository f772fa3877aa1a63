#include "screens/add_files_dialog.h"

#include "filebase/add_files.h"
#include "filebase/new_record.h"
#include "filebase/open_base.h"
#include "screens/dir_list_source.h"
#include "tui/ask_text.h"
#include "tui/dialogs.h"
#include "tui/dir_list.h"
#include "tui/toolkit.h"

namespace cvfb::screens {

using namespace filebase;

namespace {

constexpr uint8_t kListSearchAttr = 46; // normal, hidden, system and archive files

void PrintLine(tui::Toolkit &tk, std::string_view line) {
  tk.console().writeLine(line);
  tk.present();
}

AddObserver HoldWindowProgress(tui::Toolkit &tk) {
  AddObserver observer;
  observer.copying = [&tk](const std::string &sourcePath) {
    PrintLine(tk, "Copying " + sourcePath + " ...");
  };
  observer.done = [&tk](const AddedFile &file) {
    if (!file.registered()) {
      PrintLine(tk, "Error");
    }
  };
  return observer;
}

// Why nothing can be added to the working area, or empty when it can.
std::string AddRefusal(bbsdata::Board &board) {
  if (!board.working.recordValid) {
    return "The record of the working area could not be read";
  }
  if (!FileBaseOpens(board)) {
    return CannotOpenBaseMessage(board.working.currentArea);
  }
  if (!BaseTakesNewFiles(board)) {
    return DamagedBaseMessage(board.working.currentArea);
  }
  if (!board.dos.isDirectory(board.working.currentAreaRecord.filePath.get())) {
    return "The directory of area " + std::to_string(board.working.currentArea) + " is missing";
  }
  return {};
}

void RestoreConsoleColours(tui::Toolkit &tk) {
  tk.console().setAttr(tui::Attr(tui::kWhite, tui::kBlack));
}

} // namespace

void PrepareFileList(tui::DirList &list, const dos::Dos &dos, std::string_view directory) {
  using tui::Attr;
  list.setColours({Attr(tui::kBlack, tui::kLightGrey), Attr(tui::kBlue, tui::kLightGrey),
                   Attr(tui::kRed, tui::kLightGrey), Attr(tui::kBlue, tui::kLightGrey)});
  ReadDirectory(list, dos, std::string(directory) + "*.*", kListSearchAttr);
}

std::vector<std::string> TaggedNames(const tui::DirList &list) {
  std::vector<std::string> names;
  for (int32_t i = 1; i <= list.entryCount(); ++i) {
    if (list.tagged(i)) {
      names.push_back(list.fileName(i));
    }
  }
  return names;
}

bool ListCancelled(const tui::DirList &list) {
  return list.lastKey() == tui::kKeyEsc || list.lastKey() == tui::kKeyCloseIcon;
}

void AddFilesToBase(bbsdata::Board &board, tui::Toolkit &tk) {
  const std::string answer = tui::AskText(tk, kAddSourcePrompt);
  if (answer.empty()) {
    return;
  }
  AddRequest request;
  request.sourceDir = dos::AddBackslash(answer);
  tk.writeCentred(5, tui::Attr(tui::kLightBlue, tui::kBlack), kAddHint);
  tui::DirList list(tk);
  PrepareFileList(list, board.dos, request.sourceDir);
  list.run();
  list.remove();
  if (ListCancelled(list)) {
    RestoreConsoleColours(tk);
    return;
  }
  request.names = TaggedNames(list);
  request.uploaderName = ReadUploaderName(board.dos, board.config);
  request.dateText = TodayText(board.dos);
  if (const std::string refusal = AddRefusal(board); !refusal.empty()) {
    tui::ShowErrorBox(tk, "ERROR", refusal);
    RestoreConsoleColours(tk);
    return;
  }
  request.eraseOriginals = tui::AskYesNo(tk, kEraseQuestion) == tui::ResultAccepted;
  tui::OpenHoldWindow(tk);
  PrintLine(tk, "Please hold...");
  CopyAndRegisterFiles(board, request, HoldWindowProgress(tk));
  tui::CloseHoldWindow(tk);
  RestoreConsoleColours(tk);
}

} // namespace cvfb::screens
