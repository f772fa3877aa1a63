#include "maintenance/take_offline.h"

#include "dos/host_io.h"
#include "filebase/base_files.h"
#include "filebase/base_lock.h"
#include "filebase/history.h"
#include "filebase/open_base.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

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

// The records of the files about to leave go to the history, whole, before any file is touched,
// so that a crash between the moves and the pack still leaves where each file went. The pack
// that drops the records later writes its own entry with the same fates (report.fates). No
// entry when the base lists none of the files.
OfflineRefusal RecordInHistory(bbsdata::Board &board, const OfflineRequest &request,
                               std::string_view action, OfflineReport &report) {
  std::set<std::string> leaving;
  for (const std::string &name : request.names) {
    leaving.insert(dos::AsciiUpper(name));
  }
  const std::string fate = request.move ? MovedFate(request.destinationDir) : kFateDeleted;
  HistoryEntry entry;
  entry.kind = "offline";
  entry.action = action;
  FileBase base(board.dos, board.dataDir(), board.working.currentArea);
  if (!base.open()) {
    return OfflineRefusal::kBaseCannotBeOpened;
  }
  InfoReader infos(base.infoFile(), base.infoCount());
  const bool read =
      ForEachIndexRecord(base.indexFile(), [&](int64_t position, const FileIndexRecord &index) {
        if (leaving.count(dos::AsciiUpper(index.fileName.get())) == 0) {
          return true;
        }
        HistoryRecord record;
        record.index = index;
        record.position = position;
        record.fate = fate;
        record.infoKnown = infos.names(index.infoRecordNo.get());
        if (record.infoKnown && !infos.read(index.infoRecordNo.get(), record.info)) {
          return false;
        }
        entry.records.push_back(std::move(record));
        return true;
      });
  base.close();
  if (!read) {
    return OfflineRefusal::kBaseCannotBeOpened;
  }
  if (entry.records.empty()) {
    return OfflineRefusal::kNone;
  }
  report.historyId =
      AppendHistory(board.dos, board.dataDir(), board.working.currentArea, std::move(entry));
  return report.historyId ? OfflineRefusal::kNone : OfflineRefusal::kHistoryNotWritten;
}

} // namespace

std::string AreaDirectory(const bbsdata::Board &board) {
  return dos::AddBackslash(board.working.currentAreaRecord.filePath.get());
}

bool IsAreaDirectory(const dos::Dos &dos, std::string_view areaDir,
                     std::string_view destinationDir) {
  return dos.sameFile(areaDir, destinationDir);
}

std::string DestinationProblem(const dos::Dos &dos, std::string_view destinationDir) {
  const std::optional<std::string> host = dos.hostPath(destinationDir);
  if (!host) {
    const bool drive = destinationDir.size() >= 2 && destinationDir[1] == ':';
    return "is on no drive of this host (set CV_DRIVE_" +
           std::string(1, drive ? static_cast<char>(
                                      std::toupper(static_cast<unsigned char>(destinationDir[0])))
                                : 'X') +
           " to the host directory of its drive)";
  }
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0) {
    return "(" + *host + ") does not exist";
  }
  if (!S_ISDIR(st.st_mode)) {
    return "(" + *host + ") is not a directory";
  }
  // The effective user's right to create files there, as the copies will need it.
  if (::faccessat(AT_FDCWD, host->c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return "(" + *host + ") cannot be written: " + std::strerror(errno);
  }
  return {};
}

OfflineReport MoveOrDeleteFiles(bbsdata::Board &board, const OfflineRequest &request,
                                std::string_view action) {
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
  if (report.refusal == OfflineRefusal::kNone) {
    report.refusal = RecordInHistory(board, request, action, report);
  }
  if (report.refusal != OfflineRefusal::kNone) {
    return report;
  }
  OfflineRun run(board.dos, areaDir, request);
  const std::string fate = request.move ? MovedFate(request.destinationDir) : kFateDeleted;
  for (const std::string &name : request.names) {
    report.files.push_back(run.handle(name));
    const OfflineOutcome outcome = report.files.back().outcome;
    if (outcome == OfflineOutcome::kDeleted || outcome == OfflineOutcome::kMoved) {
      report.fates[dos::AsciiUpper(name)] = fate;
    }
  }
  return report;
}

} // namespace cvfb::maintenance
