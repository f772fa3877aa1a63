#include "maintenance/take_offline.h"

#include "filebase/base_lock.h"
#include "filebase/open_base.h"

#include <optional>

namespace cvfb::maintenance {

using namespace filebase;

namespace {

bool IsBareFileName(std::string_view name) {
  return !name.empty() && name.find_first_of("\\/:") == std::string_view::npos;
}

class OfflineRun {
public:
  OfflineRun(dos::Dos &dos, std::string areaDir, const OfflineRequest &request)
      : dos_(dos), areaDir_(std::move(areaDir)), request_(request) {}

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
    if (dos_.sameFile(source, dest)) {
      file.outcome = OfflineOutcome::kSameFile;
      return;
    }
    const int32_t sourceSize = dos_.fileSize(source);
    // The copy is flushed, file and directory, before it replaces anything, and only a complete
    // flushed copy lets the original go. Nothing is ever written through a link.
    file.copyResult = dos_.copyFileReplacingSafely(source, dest);
    if (file.copyResult != dos::kCopyOk) {
      file.outcome = file.copyResult == dos::kCopyShortWrite ? OfflineOutcome::kCopyIncomplete
                                                             : OfflineOutcome::kCopyFailed;
      return;
    }
    if (sourceSize < 0 || dos_.fileSize(dest) != sourceSize) {
      file.outcome = OfflineOutcome::kCopyIncomplete;
      return;
    }
    file.outcome =
        dos_.deleteFile(source) ? OfflineOutcome::kMoved : OfflineOutcome::kCopiedOriginalKept;
  }

  dos::Dos &dos_;
  std::string areaDir_;
  const OfflineRequest &request_;
};

} // namespace

std::string AreaDirectory(const bbsdata::Board &board) {
  return dos::AddBackslash(board.working.currentAreaRecord.filePath.get());
}

bool IsAreaDirectory(const dos::Dos &dos, std::string_view areaDir,
                     std::string_view destinationDir) {
  return dos.sameFile(areaDir, destinationDir);
}

OfflineReport MoveOrDeleteFiles(bbsdata::Board &board, const OfflineRequest &request) {
  OfflineReport report;
  const std::string areaDir = AreaDirectory(board);
  std::optional<BaseLock> lock;
  if (board.working.recordValid) {
    lock.emplace(board.dos, board.dataDir(), board.working.currentArea);
  }
  if (!board.working.recordValid) {
    report.refusal = OfflineRefusal::kNoWorkingRecord;
  } else if (!lock->held()) {
    report.refusal = board.dos.lastIoResult == dos::kIoSharingViolation
                         ? OfflineRefusal::kBaseInUse
                         : OfflineRefusal::kBaseCannotBeOpened;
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

} // namespace cvfb::maintenance
