// The add-files dialog: asks for the source directory, lists it for tagging, asks about
// erasing the originals and adds the tagged files, showing its progress in the hold window.
#pragma once

#include "bbsdata/board.h"
#include "dos/dos.h"

#include <string>
#include <string_view>
#include <vector>

namespace cvfb::tui {
class Toolkit;
class DirList;
} // namespace cvfb::tui

namespace cvfb::screens {

inline constexpr const char *kAddSourcePrompt = "Enter drive/directory to move files from";
inline constexpr const char *kAddHint =
    "Mark multiple files with [SPACE BAR], or single file with [ENTER]";
inline constexpr const char *kEraseQuestion = "Erase original copies ?";

// The directory list of adding files and taking files offline: its window's colours, the files
// of `directory` read into it, and the names tagged when it ended.
void PrepareFileList(tui::DirList &list, const dos::Dos &dos, std::string_view directory);
std::vector<std::string> TaggedNames(const tui::DirList &list);
// True when the list ended with Esc or a click on its close icon.
bool ListCancelled(const tui::DirList &list);

// The menu operation.
void AddFilesToBase(bbsdata::Board &board, tui::Toolkit &toolkit);

} // namespace cvfb::screens
