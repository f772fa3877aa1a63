#include "filebase/add_files.h"

#include "filebase/pack.h"
#include "filebase/records.h"
#include "text/helpers.h"

#include <algorithm>
#include <limits>

namespace cvfb::filebase {

namespace {

// A name from a directory search is a bare 8.3 name; anything holding a directory part would
// put the copy outside the area's directory, and a name beyond the 12 characters of the index
// field would be registered as another file's.
bool FitsIndexName(std::string_view name) {
  return !name.empty() && name.size() <= decltype(FileIndexRecord::fileName)::kCapacity &&
         name.find_first_of("\\/:") == std::string_view::npos;
}

class AddRun {
public:
  AddRun(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
         const AddRequest &request, const AddObserver &observer, AddReport &report)
      : dos_(dos), working_(working), request_(request), observer_(observer), report_(report),
        base_(dos, dataDir, working.currentArea) {}

  bool open() {
    if (!base_.open()) {
      return false;
    }
    // A description file without its header would put the first file's record at position 0,
    // where no index record may point; the missing header is written as an empty one.
    if (base_.infoCount() == 0 && !base_.infoFile().append(FileInfoRecord{})) {
      base_.close();
      return false;
    }
    filesInBase_ =
        std::max<int64_t>(base_.indexCount(), working_.currentAreaRecord.fileCount.get());
    return true;
  }

  void addAll() {
    for (const std::string &name : request_.names) {
      AddedFile file = addOne(name);
      if (observer_.done) {
        observer_.done(file);
      }
      report_.files.push_back(std::move(file));
    }
  }

  void close() { base_.close(); }

private:
  AddedFile addOne(const std::string &name) {
    AddedFile file;
    file.name = name;
    file.sourcePath = request_.sourceDir + name;
    const std::string destPath = working_.currentAreaRecord.filePath.get() + name;
    if (const auto found = dos_.findFile(file.sourcePath, dos::kAttrAny)) {
      file.size = found->size;
    }
    if (observer_.copying) {
      observer_.copying(file.sourcePath);
    }
    if (!FitsIndexName(name)) {
      file.outcome = AddOutcome::kBadName;
      return file;
    }
    if (filesInBase_ >= kMaxFileCount) {
      file.outcome = AddOutcome::kBaseFull;
      return file;
    }
    const bool sameFile = dos_.sameFile(file.sourcePath, destPath);
    if (!sameFile && dos_.exists(destPath)) {
      file.outcome = AddOutcome::kNameTaken;
      return file;
    }
    file.copyResult = sameFile ? dos::kCopySameFile : dos_.copyFile(file.sourcePath, destPath);
    if (file.copyResult != dos::kCopyOk && file.copyResult != dos::kCopySameFile) {
      file.outcome = AddOutcome::kCopyFailed;
      return file;
    }
    register_(file, destPath);
    return file;
  }

  void register_(AddedFile &file, const std::string &destPath) {
    const bool sameFile = file.copyResult == dos::kCopySameFile;
    const FileInfoRecord info =
        NewFileInfoRecord(request_.uploaderName, request_.dateText, file.size);
    int32_t infoRecordNo = 0;
    if (!base_.appendFile(file.name, info, infoRecordNo)) {
      // The copy made for the file goes again; the source is where it was.
      if (!sameFile) {
        dos_.deleteFile(destPath);
      }
      file.outcome = AddOutcome::kRecordsFailed;
      return;
    }
    file.outcome = sameFile ? AddOutcome::kAddedSameFile : AddOutcome::kAdded;
    file.infoRecordNo = infoRecordNo;
    ++filesInBase_;
    ++report_.filesAdded;
    const int64_t kilobytes =
        static_cast<int64_t>(report_.kilobytesAdded) + bbsdata::KilobytesOf(file.size);
    report_.kilobytesAdded =
        static_cast<int32_t>(std::min<int64_t>(kilobytes, std::numeric_limits<int32_t>::max()));
    // The source of a file that is its own destination is the only copy.
    if (request_.eraseOriginals && !sameFile) {
      file.sourceErased = dos_.deleteFile(file.sourcePath);
    }
  }

  dos::Dos &dos_;
  bbsdata::WorkingArea &working_;
  const AddRequest &request_;
  const AddObserver &observer_;
  AddReport &report_;
  FileBase base_;
  int64_t filesInBase_ = 0;
};

} // namespace

std::string UploaderNameOf(const bbsdata::UserRecord &user) {
  const std::string name = text::ProperCase(user.firstName.get() + " " + user.lastName());
  return name.substr(0, decltype(FileInfoRecord::uploaderName)::kCapacity);
}

std::string ReadUploaderName(dos::Dos &dos, const bbsdata::SystemConfig &config) {
  bbsdata::UserRecord user;
  const uint16_t before = dos.lastIoResult;
  const bool read = bbsdata::ReadUserRecord(dos, config, 1, user);
  // A refused read (no users, no user directory) does not touch lastIoResult either.
  const bool filled = read && dos.lastIoResult == dos::kIoOk;
  dos.lastIoResult = before;
  return filled ? UploaderNameOf(user) : std::string();
}

std::string TodayText(const dos::Dos &dos) {
  const dos::Dos::Date today = dos.today();
  return text::DateText(today.year, today.month, today.day);
}

AddReport CopyAndRegisterFiles(dos::Dos &dos, std::string_view dataDir,
                               bbsdata::WorkingArea &working, const AddRequest &request,
                               const AddObserver &observer) {
  AddReport report;
  if (!working.recordValid) {
    report.ioResult = dos.lastIoResult = dos::kIoReadFault;
    return report;
  }
  RecoverInterruptedPack(dos, dataDir, working.currentArea);
  AddRun run(dos, dataDir, working, request, observer, report);
  if (!run.open()) {
    report.ioResult = dos.lastIoResult;
    return report;
  }
  report.baseOpened = true;
  run.addAll();
  run.close();
  report.areaWritten =
      bbsdata::WriteBackAddedFiles(dos, dataDir, working, report.filesAdded, report.kilobytesAdded);
  report.ioResult = dos.lastIoResult;
  return report;
}

AddReport CopyAndRegisterFiles(bbsdata::Board &board, const AddRequest &request,
                               const AddObserver &observer) {
  return CopyAndRegisterFiles(board.dos, board.dataDir(), board.working, request, observer);
}

bool FileBaseOpens(bbsdata::Board &board) {
  RecoverInterruptedPack(board);
  FileBase base(board.dos, board.dataDir(), board.working.currentArea);
  const bool opened = base.open();
  base.close();
  return opened;
}

std::string CannotOpenBaseMessage(unsigned area) {
  return "The file base of area " + std::to_string(area) + " could not be opened";
}

} // namespace cvfb::filebase
