// Adding files to a base: each file is copied into the area's directory and registered with an
// index record and a description record; the area's totals count it.
#pragma once

#include "bbsdata/area_record.h"
#include "bbsdata/board.h"
#include "dos/dos.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::maintenance {

enum class AddOutcome {
  kAdded,         // copied, both records written, counted
  kAddedSameFile, // source and destination are one host file: registered, never erased
  kCopyFailed,    // copy results 2 to 4
  kNameTaken,     // another file of that name is in the area's directory: not overwritten
  kBadName,       // a name that cannot stand in an index record (a path, too long)
  kBaseFull,      // the base holds filebase::kMaxFileCount files already
  kRecordsFailed, // copied, but the records could not be written: not counted
  kBaseInUse,     // another cvfbedit process held the base: the copy removed, not counted
};

struct AddedFile {
  std::string name;
  std::string sourcePath;
  AddOutcome outcome = AddOutcome::kCopyFailed;
  int copyResult = -1; // Dos::copyFile's result, -1 when no copy was tried
  int32_t size = 0;
  int32_t infoRecordNo = 0; // 0 unless registered
  bool sourceErased = false;
  bool copyFlushed = false; // erase mode: the copy reached the disk; an original stays otherwise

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
  bool followLinks = false; // a source that is a symbolic link is copied (else it fails the copy)
};

// Progress of a run, for the hold window: `copying` when a file's turn comes (its copy may
// already be under way), `done` when it has its outcome. Both are called on the caller's thread.
struct AddObserver {
  std::function<void(const std::string &sourcePath)> copying;
  std::function<void(const AddedFile &)> done;
};

struct AddReport {
  bool baseOpened = false; // false: nothing was copied, written or deleted
  // Copies made here would lock the board out of them (dos/file_access.h): nothing was done.
  std::string accessRefused;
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

} // namespace cvfb::maintenance
