#include "maintenance/add_files.h"

#include "dos/background_copy.h"
#include "dos/file_access.h"
#include "dos/host_directory.h"
#include "dos/host_io.h"
#include "filebase/base_files.h"
#include "filebase/open_base.h"
#include "filebase/records.h"
#include "maintenance/quarantine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cvfb::maintenance {

using namespace filebase;

namespace {

// A name from a directory search is a bare 8.3 name; anything holding a directory part would
// put the copy outside the area's directory, and a name beyond the 12 characters of the index
// field would be registered as another file's.
bool FitsIndexName(std::string_view name) {
  return !name.empty() && name.size() <= decltype(FileIndexRecord::fileName)::kCapacity &&
         name.find_first_of("\\/:") == std::string_view::npos;
}

std::string HostChild(const std::string &dir, const std::string &name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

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
        report_(report), base_(dos, dataDir, working.currentArea), areaFile_(dos, dataDir) {}

  bool open() {
    if (!base_.open()) {
      return false;
    }
    if (IndexNamesUnheldDescriptions(base_)) {
      base_.close();
      dos_.lastIoResult = dos::kIoReadFault;
      return false;
    }
    // Every path the run needs is resolved here, once: the source and area directories are held
    // open and listed, the base's files are open, and udstat.cvn was found by areaFile_.
    sources_.open(dos_, request_.sourceDir);
    if (!area_.open(dos_, working_.currentAreaRecord.filePath.get())) {
      base_.close();
      dos_.lastIoResult = dos::kIoPathNotFound;
      return false;
    }
    // Files registered where they are are no copies: only a run that copies is asked.
    struct stat dir, sources;
    const bool inPlace = sources_.isOpen() && ::fstat(sources_.fd(), &sources) == 0 &&
                         ::fstat(area_.fd(), &dir) == 0 && sources.st_dev == dir.st_dev &&
                         sources.st_ino == dir.st_ino;
    // The area's directory is looked at once: every copy gets the access this gives.
    if (::fstat(area_.fd(), &dir) == 0) {
      newFileAccess_ = dos::NewFileAccess(dir);
    }
    if (!request_.names.empty() && !inPlace) {
      if (newFileAccess_) {
        report_.accessRefused = dos::AccessRefusalIn(
            *newFileAccess_, dos::JoinHost(area_.path(), "(the copies)"), area_.path());
      }
      if (!report_.accessRefused.empty()) {
        base_.close();
        dos_.lastIoResult = dos::kIoAccessDenied;
        return false;
      }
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

  // The next file's copy is made on a second thread while the file before is registered, so
  // that the records and totals of one file cost no time beside the copy of the next. The copy
  // after that is handed over as soon as the file before the next is registered, so that the
  // thread goes on to it without waiting for this one: at any moment at most the file in hand
  // and the one after it are copied and unregistered, as when each copy was started only once
  // the one before was collected. The ending signals are held for the whole run and let through
  // only between files, when the file before is complete (copied, registered and counted) and
  // no copy is in flight: a signal that ends the program never leaves a copy without its records
  // in the area's directory, nor fileCount short of the index. A signal or a stop that comes
  // while a copy is under way lets that copy end and its file be registered first.
  void addAll() {
    dos::SignalHold hold;
    dos::BackgroundCopy background(sources_.fd(), area_.fd(), newFileAccess_, request_.followLinks);
    const std::vector<std::string> &names = request_.names;
    std::deque<Pending> ahead; // the next names looked up, in order; their copies started or not
    bool stopping = false;     // once asked, the run stops as soon as no copy is under way
    for (std::size_t i = 0; i < names.size(); ++i) {
      Pending current = ahead.empty() ? lookUp(names[i]) : TakeFront(ahead);
      if (observer_.copying) {
        observer_.copying(current.file.sourcePath);
      }
      // The file after the next is looked up and its source opened before this file's copy is
      // waited for, so that its hand-over after this file's registration is only a hand-over.
      std::optional<Pending> afterNext;
      const bool handingOver = ahead.empty() || (ahead.size() == 1 && ahead.front().copiedAhead);
      if (handingOver && i + 2 < names.size() && !request_.tests.any()) {
        afterNext = lookUp(names[i + 2]);
        openSource(*afterNext);
      }
      const bool toRegister = copyStep(current, background);
      const bool signalled = hold.signalWaiting();
      stopping = stopping || (observer_.stop && observer_.stop());
      const bool ending = signalled || stopping;
      if (ending) {
        holdBack(ahead, background);
      } else if (ahead.empty() && i + 1 < names.size()) {
        ahead.push_back(lookUp(names[i + 1]));
        startCopy(ahead.back(), toRegister ? 1 : 0, background);
      }
      if (toRegister) {
        register_(current.file, *current.sourceName, current.areaName);
      }
      if (!ending && afterNext && ahead.size() == 1 && ahead.front().copiedAhead) {
        handOverNext(ahead, std::move(*afterNext), background);
      }
      if (observer_.done) {
        observer_.done(current.file);
      }
      report_.files.push_back(std::move(current.file));
      if (background.outstanding() > 0) {
        continue; // the copy under way ends first, and its file is registered
      }
      if (signalled) {
        hold.letThrough();
      }
      if (stopping) {
        break;
      }
    }
  }
  void close() { base_.close(); }

  // The totals of the files registered since the last successful write-back go to the area
  // record; with nothing registered at all the record is written back unchanged.
  bool writeBackTotals() {
    if (!areaFile_.writeBackAddedFiles(working_, unwrittenFiles_, unwrittenKilobytes_)) {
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
  // One name of the request on its way from its look-up to its outcome.
  struct Pending {
    AddedFile file;
    std::optional<std::string> sourceName; // its spelling in the source directory
    std::string areaName;                  // the spelling its copy has in the area's directory
    bool copiedAhead = false;              // its copy was started on the background copy
    dos::SourceFile source;                // opened ahead of its hand-over to the background copy
  };

  Pending lookUp(const std::string &name) const {
    Pending p;
    p.file.name = name;
    p.file.sourcePath = request_.sourceDir + name;
    p.areaName = name;
    if (FitsIndexName(name)) {
      p.sourceName = sources_.spelling(name);
    }
    return p;
  }

  static Pending TakeFront(std::deque<Pending> &queue) {
    Pending front = std::move(queue.front());
    queue.pop_front();
    return front;
  }

  void openSource(Pending &p) const {
    if (p.sourceName) {
      p.source.open(sources_.fd(), *p.sourceName, request_.followLinks);
    }
  }

  void startCopy(Pending &p, int64_t filesBefore, dos::BackgroundCopy &background) {
    if (!copiesAtItsTurn(p, filesBefore)) {
      return;
    }
    if (!p.source.isOpen() && p.source.failure() == dos::kIoOk) {
      openSource(p);
    }
    background.start(std::move(p.source), p.file.name);
    p.copiedAhead = true;
  }

  // The copy after the next one is handed over once the file in hand is registered; the next
  // file, still unregistered, counts as one more in the base. A name the next file has too waits
  // for its turn, since the next file's copy may take it.
  void handOverNext(std::deque<Pending> &ahead, Pending after, dos::BackgroundCopy &background) {
    if (dos::AsciiUpper(after.file.name) == dos::AsciiUpper(ahead.front().file.name)) {
      return;
    }
    ahead.push_back(std::move(after));
    startCopy(ahead.back(), 1, background);
  }

  // When the run is to end, a copy handed over and not yet begun is taken back, and a name
  // looked up but not copied is forgotten: only a copy under way is completed and registered.
  static void holdBack(std::deque<Pending> &ahead, dos::BackgroundCopy &background) {
    while (!ahead.empty() && (!ahead.back().copiedAhead || background.cancelLast())) {
      ahead.pop_back();
    }
  }

  // The tests a file passes before anything is copied or registered. The file tested is the
  // one `source` holds open, which the copy then reads: a name replaced meanwhile fails.
  bool passesTests(Pending &p, const dos::SourceFile &source) {
    const UploadTests &tests = request_.tests;
    if (!tests.any() || !source.isOpen()) {
      return true; // a file that cannot be opened fails its copy as it would untested
    }
    AddedFile &file = p.file;
    const std::string hostPath = HostChild(sources_.path(), *p.sourceName);
    if (tests.archives) {
      archive::ArchiveDescription read;
      archive::ReadArchivesWholeBounded(
          {hostPath},
          request_.followLinks ? archive::FinalLink::kFollowed : archive::FinalLink::kNotFollowed,
          tests.limits,
          [&read](std::size_t, archive::ArchiveDescription r) { read = std::move(r); });
      file.archiveRead = read;
      if (!ArchivePasses(read, file.name)) {
        file.outcome = AddOutcome::kArchiveDamaged;
        quarantine(p);
        return false;
      }
    }
    if (tests.command) {
      file.test = dos::RunTestCommand(*tests.command, hostPath, tests.timeout);
      if (file.test->passed() && !isTheSource(source, *p.sourceName, sources_.fd(),
                                              request_.followLinks ? 0 : AT_SYMLINK_NOFOLLOW)) {
        file.test->verdict = dos::TestVerdict::kNotRun;
        file.test->error = "the file was replaced while it was tested";
      }
      if (!file.test->passed()) {
        file.outcome = AddOutcome::kTestFailed;
        quarantine(p);
        return false;
      }
    }
    return true;
  }

  static bool ArchivePasses(const archive::ArchiveDescription &read, const std::string &name) {
    using archive::ArchiveOutcome;
    switch (read.outcome) {
    case ArchiveOutcome::kReadWhole:
    case ArchiveOutcome::kNoReader:    // a legacy format that cannot be verified here
    case ArchiveOutcome::kFileMissing: // the copy reports these
    case ArchiveOutcome::kCannotOpen:
      return true;
    case ArchiveOutcome::kNotAnArchive:
      return !HasArchiveExtension(name);
    default:
      return false;
    }
  }

  void quarantine(Pending &p) {
    if (request_.tests.quarantineDir.empty()) {
      return;
    }
    const QuarantineResult moved =
        QuarantineFile(sources_.fd(), *p.sourceName, request_.tests.quarantineDir,
                       QuarantineReason(p.file, request_.tests));
    if (moved.moved) {
      p.file.quarantinedAs = moved.path;
    } else {
      p.file.quarantineError = moved.error;
    }
  }

  // True when the file's own turn would copy it, with `filesBefore` more files registered by
  // then: a copy is never made ahead for a file that would not be copied.
  bool copiesAtItsTurn(const Pending &p, int64_t filesBefore) const {
    return p.sourceName && filesInBase_ + filesBefore < kMaxFileCount &&
           !area_.spelling(p.file.name) && !request_.tests.any();
  }

  // A file up to its registration: its checks, its copy made or collected. True when it is to
  // be registered: copied, or the source itself already in the area's directory.
  bool copyStep(Pending &p, dos::BackgroundCopy &background) {
    AddedFile &file = p.file;
    if (p.copiedAhead) {
      dos::BackgroundCopy::Result made = background.wait();
      if (made.source.isOpen()) {
        file.size = made.source.size();
      }
      return copied(file, dos::NameCopy(made.copy, made.source, area_.fd(), file.name));
    }
    // The source is opened once, through the listing of its directory; its size comes from that
    // descriptor, which the copy then reads.
    dos::SourceFile source;
    if (p.sourceName && source.open(sources_.fd(), *p.sourceName, request_.followLinks)) {
      file.size = source.size();
    }
    if (!FitsIndexName(file.name)) {
      file.outcome = AddOutcome::kBadName;
      return false;
    }
    if (filesInBase_ >= kMaxFileCount) {
      file.outcome = AddOutcome::kBaseFull;
      return false;
    }
    if (const auto existing = area_.spelling(file.name)) {
      // A name already in the area's directory is never overwritten; it is only registered
      // when it is the source file itself.
      file.outcome = AddOutcome::kNameTaken;
      if (!isTheSource(source, *existing)) {
        return false;
      }
      file.copyResult = dos::kCopySameFile;
      p.areaName = *existing;
      return passesTests(p, source);
    }
    if (!passesTests(p, source)) {
      return false;
    }
    dos::UnnamedCopy made = dos::CopyIntoUnnamedFile(source, area_.fd(), file.name, newFileAccess_);
    return copied(file, dos::NameCopy(made, source, area_.fd(), file.name));
  }

  // A name of the area directory is never followed: a link there is not the source.
  bool isTheSource(const dos::SourceFile &source, const std::string &areaName) const {
    return isTheSource(source, areaName, area_.fd(), AT_SYMLINK_NOFOLLOW);
  }
  static bool isTheSource(const dos::SourceFile &source, const std::string &name, int dirFd,
                          int flags) {
    struct stat st;
    return source.isOpen() && ::fstatat(dirFd, name.c_str(), &st, flags) == 0 &&
           st.st_dev == source.status().st_dev && st.st_ino == source.status().st_ino;
  }

  bool copied(AddedFile &file, const dos::NewFileCopy &copy) {
    dos_.lastIoResult = copy.ioResult;
    if (copy.nameTaken) {
      // Another program put the name there since the listing: it is not overwritten.
      area_.add(file.name);
      file.outcome = AddOutcome::kNameTaken;
      return false;
    }
    file.copyResult = copy.result;
    if (copy.result != dos::kCopyOk) {
      file.outcome = AddOutcome::kCopyFailed;
      return false;
    }
    area_.add(file.name);
    return true;
  }

  // Crash guarantee of the step (a kill may come at any moment, a SIGKILL included): the copy is
  // complete before either record names it, the records are appended before the totals count
  // them, and the source goes only after both; so after a kill no registered file lacks its
  // complete copy, no copy is deleted, the base is consistent, and the area's totals in
  // udstat.cvn are short by at most this one file, since they are written back after every file.
  // The next file's copy, under way meanwhile, may be left complete or in part without records;
  // its source is still in place.
  void register_(AddedFile &file, const std::string &sourceName, const std::string &areaName) {
    const bool sameFile = file.copyResult == dos::kCopySameFile;
    const FileInfoRecord info =
        NewFileInfoRecord(request_.uploaderName, request_.dateText, file.size);
    int32_t infoRecordNo = 0;
    if (!base_.appendFile(file.name, info, infoRecordNo)) {
      // The copy made for the file goes again; the source is where it was.
      const bool inUse = dos_.lastIoResult == dos::kIoSharingViolation;
      if (!sameFile) {
        ::unlinkat(area_.fd(), areaName.c_str(), 0);
      }
      file.outcome = inUse ? AddOutcome::kBaseInUse : AddOutcome::kRecordsFailed;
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
    // The source of a file that is its own destination is the only copy; any other goes only
    // once its copy is on the disk.
    if (request_.eraseOriginals && !sameFile) {
      file.copyFlushed = dos::FlushFileAndEntryAt(area_.fd(), areaName, area_.path());
      file.sourceErased = file.copyFlushed && eraseSource(sourceName);
    }
  }

  bool eraseSource(const std::string &sourceName) {
    if (::unlinkat(sources_.fd(), sourceName.c_str(), 0) != 0) {
      dos_.lastIoResult = dos::CodeForErrno(errno);
      return false;
    }
    dos_.lastIoResult = dos::kIoOk;
    return true;
  }

  dos::Dos &dos_;
  std::string dataDir_;
  bbsdata::WorkingArea &working_;
  const AddRequest &request_;
  const AddObserver &observer_;
  AddReport &report_;
  FileBase base_;
  bbsdata::AreaFileWriter areaFile_;
  dos::HostDirectory sources_;
  dos::HostDirectory area_;
  std::optional<dos::FileAccess> newFileAccess_; // of a copy in the area's directory
  int64_t filesInBase_ = 0;
  int16_t unwrittenFiles_ = 0;
  int32_t unwrittenKilobytes_ = 0;
  bool totalsWritten_ = false;
};

} // namespace

bool HasArchiveExtension(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kExtensions = {
      "ZIP", "ARJ", "LZH", "LHA", "RAR", "7Z", "ARC", "ZOO",
      "CAB", "TAR", "TGZ", "GZ",  "BZ2", "XZ", "PAK", "SQZ"};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return false;
  }
  const std::string extension = dos::AsciiUpper(std::string(name.substr(dot + 1)));
  return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

std::string QuarantineReason(const AddedFile &file, const UploadTests &tests) {
  char when[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  std::string text = "cvfbedit did not register this file.\n";
  text += "File:    " + file.sourcePath + "\n";
  text += std::string("Time:    ") + when + "\n";
  if (file.archiveRead && file.outcome == AddOutcome::kArchiveDamaged) {
    text += "Reason:  " + archive::WholeReadText(*file.archiveRead) + "\n";
  }
  if (file.test && tests.command) {
    text += "Reason:  test " + dos::TestResultText(*file.test, tests.timeout) + "\n";
    std::string command;
    for (const std::string &word : tests.command->words) {
      command += (command.empty() ? "" : " ") + word;
    }
    text += "Command: " + command + "\n";
    if (!file.test->output.empty()) {
      text += "Output:\n" + file.test->output;
      if (text.back() != '\n') {
        text += '\n';
      }
    }
  }
  return text;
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
  report.areaWritten = run.totalsWritten() || run.writeBackTotals();
  report.ioResult = dos.lastIoResult;
  return report;
}

AddReport CopyAndRegisterFiles(bbsdata::Board &board, const AddRequest &request,
                               const AddObserver &observer) {
  return CopyAndRegisterFiles(board.dos, board.dataDir(), board.working, request, observer);
}

} // namespace cvfb::maintenance
