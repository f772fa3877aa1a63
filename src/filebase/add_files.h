// Adding files to a base: each file is copied into the area's directory and registered with an
// index record and a description record; the area's totals count it.
#pragma once

#include "bbsdata/area_record.h"
#include "bbsdata/board.h"
#include "bbsdata/user_record.h"
#include "dos/dos.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::tui {
class Toolkit;
class DirList;
} // namespace cvfb::tui

namespace cvfb::filebase {

inline constexpr const char *kAddSourcePrompt = "Enter drive/directory to move files from";
inline constexpr const char *kAddHint =
    "Mark multiple files with [SPACE BAR], or single file with [ENTER]";
inline constexpr const char *kEraseQuestion = "Erase original copies ?";

// The uploader of every added file: user 1's first and last name in proper case, cut to the
// 30 characters of the field.
std::string UploaderNameOf(const bbsdata::UserRecord &user);
// User 1 of the user log; empty when the record cannot be read.
std::string ReadUploaderName(dos::Dos &dos, const bbsdata::SystemConfig &config);
// Today's date as the description records hold it.
std::string TodayText(const dos::Dos &dos);

enum class AddOutcome {
  kAdded,         // copied, both records written, counted
  kAddedSameFile, // source and destination are one host file: registered, never erased
  kCopyFailed,    // copy results 2 to 4
  kNameTaken,     // another file of that name is in the area's directory: not overwritten
  kBadName,       // a name that cannot stand in an index record (a path, too long)
  kBaseFull,      // the base holds kMaxFileCount files already
  kRecordsFailed, // copied, but the records could not be written: not counted
};

struct AddedFile {
  std::string name;
  std::string sourcePath;
  AddOutcome outcome = AddOutcome::kCopyFailed;
  int copyResult = -1; // Dos::copyFile's result, -1 when no copy was tried
  int32_t size = 0;
  int32_t infoRecordNo = 0; // 0 unless registered
  bool sourceErased = false;

  bool registered() const {
    return outcome == AddOutcome::kAdded || outcome == AddOutcome::kAddedSameFile;
  }
};

struct AddRequest {
  std::string sourceDir;          // a plain prefix, the backslash rule applied
  std::vector<std::string> names; // in the order they are to be added
  bool eraseOriginals = false;
  std::string uploaderName; // as it goes into the records
  std::string dateText;
};

// Progress of a run, for the hold window: `copying` before a file's copy, `done` after it.
struct AddObserver {
  std::function<void(const std::string &sourcePath)> copying;
  std::function<void(const AddedFile &)> done;
};

struct AddReport {
  bool baseOpened = false; // false: nothing was copied, written or deleted
  uint16_t ioResult = dos::kIoOk;
  std::vector<AddedFile> files;
  int16_t filesAdded = 0;
  int32_t kilobytesAdded = 0;
  bool areaWritten = false; // the area record was written back
};

// Copies and registers the named files into the working base and writes the area record back
// (also when nothing was added). An interrupted pack of the base is recovered first.
AddReport CopyAndRegisterFiles(dos::Dos &dos, std::string_view dataDir,
                               bbsdata::WorkingArea &working, const AddRequest &request,
                               const AddObserver &observer = {});
AddReport CopyAndRegisterFiles(bbsdata::Board &board, const AddRequest &request,
                               const AddObserver &observer = {});

// True when both files of the working base can be opened (after recovering an interrupted
// pack); the area's number goes into the message of the caller's error box.
bool FileBaseOpens(bbsdata::Board &board);
std::string CannotOpenBaseMessage(unsigned area);
// False when the working base's index names a description record at or past the end of the
// description file: a file appended now would share it. A pack renumbers such a base.
bool BaseTakesNewFiles(bbsdata::Board &board);
std::string DamagedBaseMessage(unsigned area);

// The directory list of adding files and taking files offline: its window's colours, the files
// of `directory` read into it, and the names tagged when it ended.
void PrepareFileList(tui::DirList &list, const dos::Dos &dos, std::string_view directory);
std::vector<std::string> TaggedNames(const tui::DirList &list);
// True when the list ended with Esc or a click on its close icon.
bool ListCancelled(const tui::DirList &list);

// The menu operation: asks for the source, lists it for tagging, asks about erasing and adds
// the tagged files, printing its progress in the hold window.
void AddFilesToBase(bbsdata::Board &board, tui::Toolkit &toolkit);

} // namespace cvfb::filebase
