// The take-offline dialog: lists the area's directory for tagging, asks the three questions,
// moves or deletes the tagged files and packs the base when asked to.
#pragma once

#include "bbsdata/board.h"

namespace cvfb::tui {
class Toolkit;
}

namespace cvfb::screens {

inline constexpr const char *kMoveQuestion = "Move files to non-active directory ?";
inline constexpr const char *kDestinationPrompt = "Enter drive/directory to move files to";
inline constexpr const char *kContinueQuestion = "Are you sure you want to continue ?";
inline constexpr const char *kEraseStatisticsQuestion =
    "Do you want the statistics on offline files erased ?";
inline constexpr const char *kPackHoldLine = "Please hold ...";
inline constexpr const char *kPackDoneLine = "Offline files successfully deleted ... ";
inline constexpr const char *kPackFailedLine = "The file base could not be packed ... ";
// Asked, with No the answer of Enter, when none of the files the base lists is in the area's
// directory (not mounted?): a pack would empty the base.
inline constexpr const char *kEmptyAreaQuestion1 =
    "None of the listed files is in the area directory.";
inline constexpr const char *kEmptyAreaQuestion2 = "Pack anyway and drop every record?";
// The actions the area's history records for this dialog.
inline constexpr const char *kOfflineMoveAction = "take offline: move";
inline constexpr const char *kOfflineDeleteAction = "take offline: delete";
inline constexpr const char *kOfflinePackAction = "take offline: pack";

// The menu operation.
void TakeFilesOffline(bbsdata::Board &board, tui::Toolkit &toolkit);

} // namespace cvfb::screens
