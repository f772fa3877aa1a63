#include "screens/add_files_dialog.h"

#include "filebase/new_record.h"
#include "filebase/open_base.h"
#include "maintenance/add_files.h"
#include "screens/dir_list_source.h"
#include "screens/error_box.h"
#include "tui/ask_text.h"
#include "tui/dialogs.h"
#include "tui/dir_list.h"
#include "tui/redraw_limiter.h"
#include "tui/toolkit.h"

namespace cvfb::screens {

using namespace filebase;

using namespace maintenance;

namespace {

constexpr uint8_t kListSearchAttr = 46; // normal, hidden, system and archive files

void PrintLine(tui::Toolkit &tk, std::string_view line) {
  tk.console().writeLine(line);
  tk.present();
}

// The hold window while files are copied: every line goes into the window at once, but it is
// drawn at most 25 times a second, so that a run of small files is not paced by the terminal.
// An "Error" line is always drawn at once, so that none scrolls away unseen, and `finish` draws
// whatever the last redraw left out.
class HoldWindowProgress {
public:
  explicit HoldWindowProgress(tui::Toolkit &tk) : tk_(tk) {}

  AddObserver observer() {
    AddObserver observer;
    observer.copying = [this](const std::string &sourcePath) {
      print("Copying " + sourcePath + " ...", false);
    };
    observer.done = [this](const AddedFile &file) {
      if (!file.registered()) {
        print("Error", true);
      }
    };
    return observer;
  }

  void finish() {
    if (undrawn_) {
      draw(tui::RedrawLimiter::Clock::now());
    }
  }

private:
  void print(std::string_view line, bool drawNow) {
    tk_.console().writeLine(line);
    const auto now = tui::RedrawLimiter::Clock::now();
    if (drawNow || limiter_.due(now)) {
      draw(now);
    } else {
      undrawn_ = true;
    }
  }

  void draw(tui::RedrawLimiter::Clock::time_point now) {
    tk_.present();
    limiter_.drew(now);
    undrawn_ = false;
  }

  tui::Toolkit &tk_;
  tui::RedrawLimiter limiter_;
  bool undrawn_ = false;
};

// Why nothing can be added to the working area, or empty when it can.
std::string AddRefusal(bbsdata::Board &board) {
  if (!board.working.recordValid) {
    return "The record of the working area could not be read";
  }
  if (!FileBaseOpens(board)) {
    return OpenFailureMessage(board.dos, board.working.currentArea);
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
  HoldWindowProgress progress(tk);
  const AddReport report = CopyAndRegisterFiles(board, request, progress.observer());
  progress.finish();
  tui::CloseHoldWindow(tk);
  // Nothing was done: the hold window shows no file, so the box says why.
  if (!report.baseOpened) {
    ShowWrappedError(tk, "ERROR", "",
                     report.accessRefused.empty()
                         ? OpenFailureMessage(board.dos, board.working.currentArea)
                         : Sentence(report.accessRefused + "; nothing was added"));
  }
  RestoreConsoleColours(tk);
}

} // namespace cvfb::screens
