#include "filebase/pack.h"

#include "dos/host_io.h"
#include "filebase/check.h"
#include "filebase/new_record.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cvfb::filebase {

namespace {

void Notify(const PackStepHook &hook, PackStep step) {
  if (hook) {
    hook(step);
  }
}

// One temporary of the new base, written in blocks and flushed before it replaces anything.
class TemporaryFile {
public:
  TemporaryFile(dos::Dos &dos, std::size_t recordSize) : dos_(dos), recordSize_(recordSize) {}
  ~TemporaryFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  bool create(const std::string &path) {
    const auto host = dos_.hostPath(path);
    if (!host) {
      return fail(dos::kIoInvalidDrive);
    }
    uint16_t code = dos::kIoOk;
    fd_ = dos::OpenRegularFile(*host, O_WRONLY | O_CREAT | O_TRUNC, code);
    return fd_ >= 0 || fail(code);
  }

  bool add(const void *record) {
    const auto *bytes = static_cast<const uint8_t *>(record);
    buffer_.insert(buffer_.end(), bytes, bytes + recordSize_);
    return buffer_.size() < recordSize_ * kBlockRecords || flush();
  }

  bool flush() {
    if (!buffer_.empty() && !dos::WriteFull(fd_, buffer_.data(), buffer_.size())) {
      return fail(dos::kIoWriteFault);
    }
    buffer_.clear();
    return true;
  }

  bool syncAndClose() {
    if (!flush()) {
      return false;
    }
    const bool synced = ::fsync(fd_) == 0;
    const int closed = ::close(fd_);
    const int err = errno;
    fd_ = -1;
    return (synced && (closed == 0 || err == EINTR)) || fail(dos::kIoWriteFault);
  }

private:
  bool fail(uint16_t code) {
    dos_.lastIoResult = code;
    return false;
  }

  dos::Dos &dos_;
  std::size_t recordSize_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
};

// Description records by number. A base in order is read in blocks as it goes; a number out of
// order costs one read of its own.
class InfoReader {
public:
  explicit InfoReader(dos::DataFile<FileInfoRecord> &file) : file_(file), count_(file.count()) {}

  int64_t count() const { return count_; }
  bool names(int64_t infoRecordNo) const { return infoRecordNo >= 1 && infoRecordNo < count_; }

  // False on a read error; `record` then holds nothing useful.
  bool read(int64_t infoRecordNo, FileInfoRecord &record) {
    if (infoRecordNo < first_ || infoRecordNo >= first_ + static_cast<int64_t>(block_.size())) {
      const bool inStep = infoRecordNo == first_ + static_cast<int64_t>(block_.size());
      const int64_t wanted = inStep ? std::min(kBlockRecords, count_ - infoRecordNo) : 1;
      block_.resize(static_cast<std::size_t>(wanted));
      first_ = infoRecordNo;
      if (file_.readMany(infoRecordNo, wanted, block_.data()) != wanted) {
        block_.clear();
        return false;
      }
    }
    record = block_[static_cast<std::size_t>(infoRecordNo - first_)];
    return true;
  }

private:
  dos::DataFile<FileInfoRecord> &file_;
  int64_t count_;
  int64_t first_ = 1;
  std::vector<FileInfoRecord> block_;
};

// One run of the pack over an opened base.
class Packer {
public:
  Packer(dos::Dos &dos, std::string_view dataDir, const PackPaths &paths,
         const DirectorySizes &files, const PackOptions &options, PackReport &report)
      : dos_(dos), dataDir_(dataDir), paths_(paths), files_(files), options_(options),
        report_(report), newIndex_(dos, sizeof(FileIndexRecord)),
        newInfo_(dos, sizeof(FileInfoRecord)) {}

  // Writes the temporaries completely; false leaves them for the caller to remove.
  bool writeTemporaries(FileBase &base) {
    if (!newInfo_.create(paths_.newInfo)) {
      return false;
    }
    Notify(options_.onStep, PackStep::kInfoTemporaryCreated);
    if (!newIndex_.create(paths_.newIndex)) {
      return false;
    }
    Notify(options_.onStep, PackStep::kIndexTemporaryCreated);
    InfoReader infos(base.infoFile());
    if (!copyHeader(base, infos)) {
      return false;
    }
    Notify(options_.onStep, PackStep::kHeaderWritten);
    const int64_t count = base.indexFile().count();
    const bool copied = ForEachIndexRecord(base.indexFile(), [&](int64_t position, auto &record) {
      return choose(infos, position, record) && afterRecord(position, count);
    });
    if (!copied || !appendRegistered()) {
      return false;
    }
    if (!newInfo_.syncAndClose() || !newIndex_.syncAndClose()) {
      return false;
    }
    Notify(options_.onStep, PackStep::kTemporariesSynced);
    return true;
  }

  // The two renames. Until the first is made the old base stands; after it, a recovery
  // finishes with the second.
  bool replaceOldFiles() {
    if (!dos_.renameFile(paths_.newInfo, paths_.info)) {
      return false;
    }
    SyncDirectory(dos_, dataDir_);
    Notify(options_.onStep, PackStep::kInfoReplaced);
    if (!dos_.renameFile(paths_.newIndex, paths_.index)) {
      return false;
    }
    SyncDirectory(dos_, dataDir_);
    Notify(options_.onStep, PackStep::kIndexReplaced);
    return true;
  }

  int64_t kilobytes() const { return kilobytes_; }

private:
  bool copyHeader(FileBase &base, InfoReader &infos) {
    // A description file without its header gets an empty one, so that record 1 is the first
    // file's, as readers expect.
    FileBaseHeader header{};
    if (infos.count() > 0 && base.infoFile().readMany(0, 1, &header) != 1) {
      return false;
    }
    return newInfo_.add(&header);
  }

  bool choose(InfoReader &infos, int64_t position, const FileIndexRecord &record) {
    const RepairSelection *selection = options_.selection;
    if (selection == nullptr || position >= static_cast<int64_t>(selection->records.size())) {
      return packRecord(infos, record);
    }
    return repairRecord(infos, selection->records[static_cast<std::size_t>(position)], record);
  }

  // A kept record of a repair: its file may be missing (counted as a size that cannot be
  // measured), and its description is the one the selection names or a new one.
  bool repairRecord(InfoReader &infos, const RecordChoice &choice, FileIndexRecord record) {
    ClampLengths(record);
    PackedRecord outcome{record.fileName.get()};
    if (!choice.keep) {
      ++report_.droppedRecords;
      return reportRecord(outcome);
    }
    const int32_t size = files_.find(outcome.fileName).value_or(-1);
    FileInfoRecord info;
    outcome.descriptionMade = !infos.names(choice.source);
    if (outcome.descriptionMade) {
      info = NewFileInfoRecord(options_.uploaderName, options_.dateText, std::max(size, 0));
      ++report_.descriptionsMade;
    } else if (!infos.read(choice.source, info)) {
      return false;
    }
    ClampLengths(info);
    outcome.kept = true;
    outcome.size = size;
    return keep(record, info, size) && reportRecord(outcome);
  }

  bool appendRegistered() {
    if (options_.selection == nullptr) {
      return true;
    }
    for (const auto &[name, size] : options_.selection->appended) {
      const FileIndexRecord record = NewFileIndexRecord(name, 0);
      const FileInfoRecord info = NewFileInfoRecord(options_.uploaderName, options_.dateText, size);
      if (!keep(record, info, size)) {
        return false;
      }
      PackedRecord outcome{name};
      outcome.kept = true;
      outcome.descriptionMade = true;
      outcome.size = size;
      reportRecord(outcome);
    }
    return newInfo_.flush() && newIndex_.flush();
  }

  // Appends a kept pair to the temporaries, the index record numbered in turn.
  bool keep(FileIndexRecord record, const FileInfoRecord &info, int32_t size) {
    record.infoRecordNo.set(static_cast<int32_t>(report_.keptRecords + 1));
    if (!newInfo_.add(&info) || !newIndex_.add(&record)) {
      return false;
    }
    ++report_.keptRecords;
    kilobytes_ += bbsdata::KilobytesOf(size);
    return true;
  }

  bool packRecord(InfoReader &infos, FileIndexRecord record) {
    PackedRecord outcome{record.fileName.get()};
    const std::optional<int32_t> size = files_.find(outcome.fileName);
    if (!size) {
      ++report_.droppedRecords;
      return reportRecord(outcome);
    }
    FileInfoRecord info;
    outcome.descriptionMade = !infos.names(record.infoRecordNo.get());
    if (outcome.descriptionMade) {
      info = NewFileInfoRecord(options_.uploaderName, options_.dateText, std::max(*size, 0));
      ++report_.descriptionsMade;
    } else if (!infos.read(record.infoRecordNo.get(), info)) {
      return false;
    }
    record.infoRecordNo.set(static_cast<int32_t>(report_.keptRecords + 1));
    if (!newInfo_.add(&info) || !newIndex_.add(&record)) {
      return false;
    }
    ++report_.keptRecords;
    kilobytes_ += bbsdata::KilobytesOf(*size);
    outcome.kept = true;
    outcome.size = *size;
    return reportRecord(outcome);
  }

  bool reportRecord(const PackedRecord &outcome) {
    if (options_.onRecord) {
      options_.onRecord(outcome);
    }
    return true;
  }

  bool afterRecord(int64_t position, int64_t count) {
    const bool blockEnds = (position + 1) % kBlockRecords == 0 || position + 1 == count;
    if (!blockEnds) {
      return true;
    }
    if (!newInfo_.flush() || !newIndex_.flush()) {
      return false;
    }
    Notify(options_.onStep, PackStep::kRecordsWritten);
    return true;
  }

  dos::Dos &dos_;
  std::string dataDir_;
  const PackPaths &paths_;
  const DirectorySizes &files_;
  const PackOptions &options_;
  PackReport &report_;
  TemporaryFile newIndex_;
  TemporaryFile newInfo_;
  int64_t kilobytes_ = 0;
};

} // namespace

namespace {

// The pack with the renames under `hold`, taken just before the first of them: from there on
// the base changes only in steps that recovery or the caller's write-back must see finished.
PackReport PackBaseFilesHolding(dos::Dos &dos, std::string_view dataDir, unsigned area,
                                std::string_view filePath, const PackOptions &options,
                                std::optional<dos::SignalHold> &hold) {
  PackReport report;
  const PackPaths paths(dataDir, area);
  FileBase base(dos, dataDir, area);
  DirectorySizes files;
  if (!base.open()) {
    report.ioResult = dos.lastIoResult;
    return report;
  }
  if (!files.read(dos, filePath)) {
    base.close();
    report.ioResult = dos.lastIoResult = dos::kIoPathNotFound;
    return report;
  }
  report.opened = true;
  Notify(options.onStep, PackStep::kOldBaseOpened);
  Packer packer(dos, dataDir, paths, files, options, report);
  dos.lastIoResult = dos::kIoOk;
  bool written = packer.writeTemporaries(base);
  if (written) {
    Notify(options.onStep, PackStep::kTemporariesClosed);
  }
  const uint16_t writeResult = dos.lastIoResult;
  base.close();
  dos.lastIoResult = writeResult;
  if (written) {
    hold.emplace();
  }
  if (!written || !packer.replaceOldFiles()) {
    if (dos.lastIoResult == dos::kIoOk) {
      dos.lastIoResult = dos::kIoWriteFault;
    }
    report.ioResult = dos.lastIoResult;
    // Once n.cvn is replaced, n.ibi is the only index that fits it: it stays for the recovery.
    if (IsRegularFile(dos, paths.newInfo)) {
      RemoveTemporaries(dos, paths);
    }
    return report;
  }
  report.replaced = true;
  report.fileCount = CappedFileCount(report.keptRecords);
  report.totalKilobytes = CappedKilobytes(packer.kilobytes());
  dos.lastIoResult = dos::kIoOk;
  return report;
}

} // namespace

PackReport PackBaseFiles(dos::Dos &dos, std::string_view dataDir, unsigned area,
                         std::string_view filePath, const PackOptions &options) {
  std::optional<dos::SignalHold> hold;
  return PackBaseFilesHolding(dos, dataDir, area, filePath, options, hold);
}

PackReport PackFileBase(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
                        PackOptions options) {
  if (!working.recordValid) {
    dos.lastIoResult = dos::kIoReadFault;
    return PackReport{.ioResult = dos::kIoReadFault};
  }
  RecoverInterruptedPack(dos, dataDir, working.currentArea);
  // A signal between the renames and the write-back would leave the new base with the old
  // totals, and no recovery could tell: both are one step.
  std::optional<dos::SignalHold> hold;
  PackReport report = PackBaseFilesHolding(dos, dataDir, working.currentArea,
                                           working.currentAreaRecord.filePath.get(), options, hold);
  if (!report.replaced) {
    return report;
  }
  report.totalsWritten = bbsdata::WriteBackPackedTotals(dos, dataDir, working, report.fileCount,
                                                        report.totalKilobytes);
  if (report.totalsWritten) {
    Notify(options.onStep, PackStep::kTotalsWritten);
  } else {
    report.ioResult = dos.lastIoResult;
  }
  return report;
}

PackReport PackFileBase(bbsdata::Board &board, const PackStepHook &onStep) {
  PackOptions options;
  options.uploaderName = ReadUploaderName(board.dos, board.config);
  options.dateText = TodayText(board.dos);
  options.onStep = onStep;
  return PackFileBase(board.dos, board.dataDir(), board.working, std::move(options));
}

} // namespace cvfb::filebase
