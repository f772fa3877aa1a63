// Adding files to a base: each file is copied into the area's directory and registered with an
// index record and a description record; the area's totals count it.
#pragma once

#include "archive/archive_reader.h"
#include "bbsdata/area_record.h"
#include "bbsdata/board.h"
#include "dos/dos.h"
#include "dos/test_command.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::maintenance {

enum class AddOutcome {
  kAdded,          // copied, both records written, counted
  kAddedSameFile,  // source and destination are one host file: registered, never erased
  kCopyFailed,     // copy results 2 to 4
  kNameTaken,      // another file of that name is in the area's directory: not overwritten
  kBadName,        // a name that cannot stand in an index record (a path, too long)
  kBaseFull,       // the base holds filebase::kMaxFileCount files already
  kRecordsFailed,  // copied, but the records could not be written: not counted
  kBaseInUse,      // another cvfbedit process held the base: the copy removed, not counted
  kTestFailed,     // the sysop's test did not pass (failed, timed out, or could not run)
  kArchiveDamaged, // with testArchives: an archive that does not read whole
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
  std::optional<dos::TestResult> test;                    // the sysop's test, when it ran
  std::optional<archive::ArchiveDescription> archiveRead; // testArchives: the whole reading
  std::string quarantinedAs;   // a file that failed a test: its host path in the quarantine
  std::string quarantineError; // a file that failed a test and could not be quarantined: why
  std::string recordsRefusal;  // kRecordsFailed: why, when a file of the base said (what to do)

  bool registered() const {
    return outcome == AddOutcome::kAdded || outcome == AddOutcome::kAddedSameFile;
  }
};

// The tests a file passes before it is copied and registered. A file that fails one is neither
// copied nor registered; it goes to `quarantineDir` when one is given, else it stays where it is.
struct UploadTests {
  std::optional<dos::TestCommand> command; // the sysop's own test, `{}` the file's host path
  std::chrono::milliseconds timeout{60000};
  bool archives = false; // an archive must read whole (a file no reader knows passes, unless
                         // its name says it is an archive)
  archive::ArchiveLimits limits;
  std::string quarantineDir; // a host directory, or "" to leave failed files where they are

  bool any() const { return command.has_value() || archives; }
};

// True when a name's extension is one of an archive an upload comes in (ZIP, ARJ, LZH, RAR, ...).
bool HasArchiveExtension(std::string_view name);

// The text of the reason file beside a quarantined file.
std::string QuarantineReason(const AddedFile &file, const UploadTests &tests);

struct AddRequest {
  std::string sourceDir;          // a plain prefix, the backslash rule applied
  std::vector<std::string> names; // in the order they are to be added
  bool eraseOriginals = false;
  std::string uploaderName; // as it goes into the records
  std::string dateText;
  bool followLinks = false; // a source that is a symbolic link is copied (else it fails the copy)
  UploadTests tests = {};   // none by default
};

// Progress of a run, for the hold window: `copying` when a file's turn comes (its copy may
// already be under way), `done` when it has its outcome. Both are called on the caller's thread.
struct AddObserver {
  std::function<void(const std::string &sourcePath)> copying;
  // When a file's tests begin, its source open: what is tested and copied from then on is the
  // file opened, whatever its name comes to name.
  std::function<void(const std::string &sourcePath)> testing;
  std::function<void(const AddedFile &)> done;
  // Asked once a batch of files is copied, before it is registered: true ends the run once the
  // copies under way are registered too, the names not reached left untouched (and not in the
  // report).
  std::function<bool()> stop;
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

// Copies are made on a second thread ahead of their registration and registered in batches of
// at most kAddBatchFiles, each under one hold of the base's lock. At most kAddUnregisteredCopies
// copies are handed over or made and not yet registered at any moment: the batch in hand and as
// many again after it, so that the thread copies on while the batch is registered. That bounds
// what a kill leaves in the area's directory without records; the area's totals are short by at
// most one batch.
inline constexpr int kAddBatchFiles = 4;
inline constexpr int kAddUnregisteredCopies = 2 * kAddBatchFiles + 1;

// Copies and registers the named files into the working base and writes the area record back
// (also when nothing was added). An interrupted pack of the base is recovered first.
AddReport CopyAndRegisterFiles(dos::Dos &dos, std::string_view dataDir,
                               bbsdata::WorkingArea &working, const AddRequest &request,
                               const AddObserver &observer = {});
AddReport CopyAndRegisterFiles(bbsdata::Board &board, const AddRequest &request,
                               const AddObserver &observer = {});

} // namespace cvfb::maintenance
