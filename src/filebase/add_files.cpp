#include "filebase/add_files.h"

#include "dos/host_io.h"
#include "filebase/base_files.h"
#include "filebase/open_base.h"
#include "filebase/records.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <unistd.h>
#include <vector>

namespace cvfb::filebase {

namespace {

// A name from a directory search is a bare 8.3 name; anything holding a directory part would
// put the copy outside the area's directory, and a name beyond the 12 characters of the index
// field would be registered as another file's.
bool FitsIndexName(std::string_view name) {
  return !name.empty() && name.size() <= decltype(FileIndexRecord::fileName)::kCapacity &&
         name.find_first_of("\\/:") == std::string_view::npos;
}

// One host directory listed once for the whole run: every added file's destination is a name
// missing there, and a lookup of a missing name reads the whole directory. The files are then
// named by their host paths.
class HostDirectory {
public:
  bool read(const dos::Dos &dos, std::string_view directory) {
    const auto host = dos.hostPath(directory);
    if (!host || !names_.read(*host)) {
      return false;
    }
    host_ = *host;
    return true;
  }

  // The host path of the entry a lookup of `name` finds; nullopt when none, or when the
  // directory could not be listed.
  std::optional<std::string> existing(const std::string &name) const {
    const auto spelling = names_.spelling(name);
    return spelling ? std::optional(pathFor(*spelling)) : std::nullopt;
  }

  std::string pathFor(std::string_view name) const { return dos::JoinHost(host_, name); }
  void add(const std::string &name) { names_.add(name); }

private:
  std::string host_;
  dos::DirectoryNames names_;
};

// A sum of kilobytes stops at the largest the 32-bit totals hold instead of turning negative.
int32_t WithFileKilobytes(int32_t kilobytes, int32_t fileSize) {
  const int64_t sum = static_cast<int64_t>(kilobytes) + bbsdata::KilobytesOf(fileSize);
  return static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
}

class AddRun {
public:
  AddRun(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
         const AddRequest &request, const AddObserver &observer, AddReport &report)
      : dos_(dos), dataDir_(dataDir), working_(working), request_(request), observer_(observer),
        report_(report), base_(dos, dataDir, working.currentArea) {}

  bool open() {
    if (!base_.open()) {
      return false;
    }
    if (IndexNamesUnheldDescriptions(base_)) {
      base_.close();
      dos_.lastIoResult = dos::kIoReadFault;
      return false;
    }
    sources_.read(dos_, request_.sourceDir);
    if (!area_.read(dos_, working_.currentAreaRecord.filePath.get())) {
      base_.close();
      dos_.lastIoResult = dos::kIoPathNotFound;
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

  // The totals of the files registered since the last successful write-back go to the area
  // record; with nothing registered at all the record is written back unchanged.
  bool writeBackTotals() {
    if (!bbsdata::WriteBackAddedFiles(dos_, dataDir_, working_, unwrittenFiles_,
                                      unwrittenKilobytes_)) {
      totalsWritten_ = false;
      return false;
    }
    unwrittenFiles_ = 0;
    unwrittenKilobytes_ = 0;
    totalsWritten_ = true;
    return true;
  }
  bool totalsWritten() const { return totalsWritten_ && unwrittenFiles_ == 0; }

private:
  AddedFile addOne(const std::string &name) {
    AddedFile file;
    file.name = name;
    file.sourcePath = request_.sourceDir + name;
    const std::string source = sources_.existing(name).value_or(file.sourcePath);
    if (const auto found = dos_.findFile(source, dos::kAttrAny)) {
      file.size = found->size;
    }
    if (observer_.copying) {
      observer_.copying(file.sourcePath);
    }
    // The copy, both records and the count are one step: a signal that ends the program is
    // acted on only between files, so it never leaves a copy without its records in the area's
    // directory, nor fileCount short of the index.
    const dos::SignalHold hold;
    if (!FitsIndexName(name)) {
      file.outcome = AddOutcome::kBadName;
    } else if (filesInBase_ >= kMaxFileCount) {
      file.outcome = AddOutcome::kBaseFull;
    } else if (const auto existing = area_.existing(name)) {
      // A name already in the area's directory is never overwritten; it is only registered
      // when it is the source file itself.
      file.outcome = AddOutcome::kNameTaken;
      if (dos_.sameFile(source, *existing)) {
        file.copyResult = dos::kCopySameFile;
        register_(file, source, *existing);
      }
    } else {
      copyAndRegister(file, source, area_.pathFor(name));
    }
    return file;
  }

  void copyAndRegister(AddedFile &file, const std::string &source, const std::string &dest) {
    // The name is taken by creating it, so that no file another program put there since the
    // listing is overwritten.
    const int created = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created < 0) {
      const bool taken = errno == EEXIST;
      file.outcome = taken ? AddOutcome::kNameTaken : AddOutcome::kCopyFailed;
      file.copyResult = taken ? -1 : dos::kCopyDestFailed;
      return;
    }
    ::close(created);
    area_.add(file.name);
    file.copyResult = dos_.copyFile(source, dest);
    if (file.copyResult != dos::kCopyOk) {
      ::unlink(dest.c_str());
      file.outcome = AddOutcome::kCopyFailed;
      return;
    }
    register_(file, source, dest);
  }

  void register_(AddedFile &file, const std::string &source, const std::string &dest) {
    const bool sameFile = file.copyResult == dos::kCopySameFile;
    const FileInfoRecord info =
        NewFileInfoRecord(request_.uploaderName, request_.dateText, file.size);
    int32_t infoRecordNo = 0;
    if (!base_.appendFile(file.name, info, infoRecordNo)) {
      // The copy made for the file goes again; the source is where it was.
      if (!sameFile) {
        dos_.deleteFile(dest);
      }
      file.outcome = AddOutcome::kRecordsFailed;
      return;
    }
    file.outcome = sameFile ? AddOutcome::kAddedSameFile : AddOutcome::kAdded;
    file.infoRecordNo = infoRecordNo;
    ++filesInBase_;
    ++report_.filesAdded;
    report_.kilobytesAdded = WithFileKilobytes(report_.kilobytesAdded, file.size);
    ++unwrittenFiles_;
    unwrittenKilobytes_ = WithFileKilobytes(unwrittenKilobytes_, file.size);
    writeBackTotals();
    // The source of a file that is its own destination is the only copy.
    if (request_.eraseOriginals && !sameFile) {
      file.sourceErased = dos_.deleteFile(source);
    }
  }

  dos::Dos &dos_;
  std::string dataDir_;
  bbsdata::WorkingArea &working_;
  const AddRequest &request_;
  const AddObserver &observer_;
  AddReport &report_;
  FileBase base_;
  HostDirectory sources_;
  HostDirectory area_;
  int64_t filesInBase_ = 0;
  int16_t unwrittenFiles_ = 0;
  int32_t unwrittenKilobytes_ = 0;
  bool totalsWritten_ = false;
};

} // namespace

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
  report.areaWritten = run.totalsWritten() || run.writeBackTotals();
  report.ioResult = dos.lastIoResult;
  return report;
}

AddReport CopyAndRegisterFiles(bbsdata::Board &board, const AddRequest &request,
                               const AddObserver &observer) {
  return CopyAndRegisterFiles(board.dos, board.dataDir(), board.working, request, observer);
}

} // namespace cvfb::filebase
