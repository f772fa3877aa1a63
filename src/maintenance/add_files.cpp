#include "maintenance/add_files.h"

#include "dos/background_copy.h"
#include "dos/file_access.h"
#include "dos/host_directory.h"
#include "dos/host_io.h"
#include "filebase/base_files.h"
#include "filebase/base_lock.h"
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
#include <span>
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
    if (base_.infoCount() == 0 && !appendHeader()) {
      base_.close();
      return false;
    }
    filesInBase_ =
        std::max<int64_t>(base_.indexCount(), working_.currentAreaRecord.fileCount.get());
    return true;
  }

  // The copies are made on a second thread, ahead of the caller, which registers them in batches
  // of at most kAddBatchFiles: it sleeps until the oldest copies of a batch are made, then writes
  // all their records under one hold of the base's lock and their totals with one write of the
  // area record, while the thread goes on with the copies after them. At any moment at most
  // kAddUnregisteredCopies copies are handed over or made and not registered (what a kill may
  // leave in the area's directory without records). A file of kUnnamedCopyFrom or more is only
  // ever the first of its batch, so that the file being copied is the one reported as copying.
  // The ending signals are held for the whole run and let through only between batches, when
  // every copy made is registered and counted and none is in flight: a signal that ends the
  // program never leaves a copy without its records in the area's directory, nor fileCount
  // short of the index. A signal or a stop that comes while copies are under way takes back the
  // copies not begun; those under way end and their files are registered first.
  void addAll() {
    dos::SignalHold hold;
    dos::BackgroundCopy background(sources_.fd(), area_.fd(), newFileAccess_, request_.followLinks);
    std::deque<Pending> ahead; // the next names looked up, in order; their copies started or not
    bool stopping = false;     // once asked, the run stops as soon as no copy is under way
    lookAhead(ahead, 0, background);
    while (!ahead.empty()) {
      std::vector<Pending> batch = takeBatch(ahead, background);
      const bool signalled = hold.signalWaiting();
      stopping = stopping || (observer_.stop && observer_.stop());
      if (signalled || stopping) {
        holdBack(ahead, background);
      } else {
        lookAhead(ahead, batch.size(), background);
      }
      registerBatch(batch);
      if (!ahead.empty()) {
        continue; // the copies under way end first, and their files are registered
      }
      if (signalled) {
        hold.letThrough();
      }
      if (stopping) {
        break;
      }
      lookAhead(ahead, 0, background);
    }
  }
  void close() { base_.close(); }

  // Every append is made holding the area's lock (filebase/records.h), the header's too.
  bool appendHeader() {
    const BaseLock lock(dos_, dataDir_, working_.currentArea);
    return lock.held() && base_.infoCount() == 0 && base_.infoFile().append(FileInfoRecord{});
  }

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
    bool large = false;                    // copied ahead, of kUnnamedCopyFrom bytes or more
    bool toRegister = false;               // copied (or its own destination), not yet registered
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

  // Looks the next names up and hands their copies over, in order, until kAddUnregisteredCopies
  // are handed over or made and not registered (`inHand` of them collected for registration), or
  // a name comes whose copy is not to be made ahead: that one waits for its turn, and nothing
  // after it is looked at before it has its outcome.
  void lookAhead(std::deque<Pending> &ahead, std::size_t inHand, dos::BackgroundCopy &background) {
    const std::vector<std::string> &names = request_.names;
    while (nextName_ < names.size() && (ahead.empty() || ahead.back().copiedAhead)) {
      const auto unregistered = static_cast<int>(inHand) + background.outstanding();
      if (unregistered >= kAddUnregisteredCopies) {
        return;
      }
      Pending p = lookUp(names[nextName_++]);
      // Every file before it may still be registered; a name one of them has too waits for its
      // turn, since that copy may take it.
      if (copiesAtItsTurn(p, unregistered) && !NamedAhead(ahead, p.file.name)) {
        openSource(p);
        p.large = p.source.isOpen() && p.source.size() >= dos::kUnnamedCopyFrom;
        background.start(std::move(p.source), p.file.name);
        p.copiedAhead = true;
      }
      ahead.push_back(std::move(p));
    }
  }

  static bool NamedAhead(const std::deque<Pending> &ahead, const std::string &name) {
    const std::string upper = dos::AsciiUpper(name);
    return std::any_of(ahead.begin(), ahead.end(), [&upper](const Pending &p) {
      return dos::AsciiUpper(p.file.name) == upper;
    });
  }

  // The next files to be registered together, each up to its registration: one that was not
  // copied ahead, handled here at its turn; or the oldest copies made ahead, at most
  // kAddBatchFiles, a large one only first. The caller sleeps once for all of them.
  std::vector<Pending> takeBatch(std::deque<Pending> &ahead, dos::BackgroundCopy &background) {
    std::size_t n = 1;
    if (ahead.front().copiedAhead) {
      while (n < ahead.size() && n < static_cast<std::size_t>(kAddBatchFiles) &&
             ahead[n].copiedAhead && !ahead[n].large) {
        ++n;
      }
    }
    if (observer_.copying) {
      observer_.copying(ahead.front().file.sourcePath);
    }
    if (ahead.front().copiedAhead) {
      background.waitForCopies(static_cast<int>(n));
    }
    std::vector<Pending> batch;
    batch.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      batch.push_back(TakeFront(ahead));
      batch.back().toRegister = copyStep(batch.back(), background);
    }
    return batch;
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
    if (observer_.testing) {
      observer_.testing(file.sourcePath);
    }
    if (tests.archives) {
      // The archive is read through the descriptor the copy reads from, by its name in /proc:
      // an upload renamed away, or its name given to another file or a link, after the
      // opening is not what passes the test.
      const std::optional<std::string> opened = OpenedFilePath(source);
      archive::ArchiveDescription read;
      archive::ReadArchivesWholeBounded(
          {opened.value_or(hostPath)},
          opened || request_.followLinks ? archive::FinalLink::kFollowed
                                         : archive::FinalLink::kNotFollowed,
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

  // The name in /proc of the file `source` holds open, when /proc gives it.
  static std::optional<std::string> OpenedFilePath(const dos::SourceFile &source) {
    const std::string path =
        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(source.fd());
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || st.st_dev != source.status().st_dev ||
        st.st_ino != source.status().st_ino) {
      return std::nullopt;
    }
    return path;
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

  // Crash guarantee of a batch (a kill may come at any moment, a SIGKILL included): each copy is
  // complete before either record names it, the records are appended before the totals count
  // them, and a source goes only after both; so after a kill no registered file lacks its
  // complete copy, no copy is deleted, the base is consistent, and the area's totals in
  // udstat.cvn are short by at most the files of this batch, since they are written back after
  // every batch. The copies after the batch, under way meanwhile, may be left complete or in part
  // without records; their sources are still in place.
  void registerBatch(std::vector<Pending> &batch) {
    std::vector<FileBase::NewFile> records;
    std::vector<Pending *> registering;
    for (Pending &p : batch) {
      if (p.toRegister) {
        records.push_back({NewFileIndexRecord(p.file.name, 0),
                           NewFileInfoRecord(request_.uploaderName, request_.dateText, p.file.size),
                           0});
        registering.push_back(&p);
      }
    }
    // A file whose records cannot be written fails alone: the files after it are tried again.
    std::size_t written = 0;
    while (written < records.size()) {
      const std::size_t appended =
          base_.appendFiles(std::span(records).subspan(written, records.size() - written));
      for (std::size_t k = written; k < written + appended; ++k) {
        registered(registering[k]->file, records[k].infoRecordNo);
      }
      written += appended;
      if (written < records.size()) {
        notRegistered(*registering[written]);
        ++written;
      }
    }
    if (unwrittenFiles_ > 0) {
      writeBackTotals();
    }
    for (Pending *p : registering) {
      eraseOriginal(*p);
    }
    for (std::size_t k = 0; k < batch.size(); ++k) {
      if (k > 0 && observer_.copying) {
        observer_.copying(batch[k].file.sourcePath);
      }
      if (observer_.done) {
        observer_.done(batch[k].file);
      }
      report_.files.push_back(std::move(batch[k].file));
    }
  }

  void registered(AddedFile &file, int32_t infoRecordNo) {
    file.outcome =
        file.copyResult == dos::kCopySameFile ? AddOutcome::kAddedSameFile : AddOutcome::kAdded;
    file.infoRecordNo = infoRecordNo;
    ++filesInBase_;
    ++report_.filesAdded;
    report_.kilobytesAdded = WithFileKilobytes(report_.kilobytesAdded, file.size);
    ++unwrittenFiles_;
    unwrittenKilobytes_ = WithFileKilobytes(unwrittenKilobytes_, file.size);
  }

  // The copy made for the file goes again; the source is where it was.
  void notRegistered(Pending &p) {
    const bool inUse = dos_.lastIoResult == dos::kIoSharingViolation;
    if (p.file.copyResult != dos::kCopySameFile) {
      ::unlinkat(area_.fd(), p.areaName.c_str(), 0);
    }
    p.file.outcome = inUse ? AddOutcome::kBaseInUse : AddOutcome::kRecordsFailed;
    p.file.recordsRefusal = base_.partOfRecordRefusal();
  }

  // The source of a file that is its own destination is the only copy; any other goes only once
  // its copy is on the disk.
  void eraseOriginal(Pending &p) {
    AddedFile &file = p.file;
    if (request_.eraseOriginals && file.registered() &&
        file.outcome != AddOutcome::kAddedSameFile) {
      file.copyFlushed = dos::FlushFileAndEntryAt(area_.fd(), p.areaName, area_.path());
      file.sourceErased = file.copyFlushed && eraseSource(*p.sourceName);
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
  std::size_t nextName_ = 0;                     // the first name of the request not yet looked up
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
