#include "filebase/records.h"

#include "filebase/base_lock.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace cvfb::filebase {

FileBase::FileBase(dos::Dos &dos, std::string_view dataDir, unsigned area)
    : dos_(dos), dataDir_(dataDir), area_(area), indexPath_(IndexFileName(dataDir, area)),
      infoPath_(InfoFileName(dataDir, area)), index_(dos), info_(dos),
      indexIntent_(dataDir, area, LockFileAppendIntent::Of::kIndex),
      infoIntent_(dataDir, area, LockFileAppendIntent::Of::kDescriptions) {
  index_.stateAppendsIn(&indexIntent_);
  info_.stateAppendsIn(&infoIntent_);
}

FileBase::~FileBase() {
  if (lockFilePinned_) {
    UnpinLockFile(dataDir_);
  }
}

bool FileBase::refuse() {
  dos_.lastIoResult = dos::kIoReadFault;
  return false;
}

bool FileBase::open() {
  if (index_.openExisting(indexPath_) && info_.openExisting(infoPath_)) {
    if (!lockFilePinned_) {
      PinLockFile(dos_, dataDir_);
      lockFilePinned_ = true;
    }
    return true;
  }
  const uint16_t failure = dos_.lastIoResult;
  close();
  dos_.lastIoResult = failure;
  return false;
}

bool FileBase::openReadOnly() {
  if (index_.openReadOnly(indexPath_) && info_.openReadOnly(infoPath_)) {
    return true;
  }
  const uint16_t failure = dos_.lastIoResult;
  close();
  dos_.lastIoResult = failure;
  return false;
}

void FileBase::keepLockFileOpen() {
  if (isOpen() && !lockFilePinned_) {
    PinLockFile(dos_, dataDir_);
    lockFilePinned_ = true;
  }
}

bool FileBase::close() {
  uint16_t failure = dos::kIoOk;
  for (dos::RecordFile *file :
       {static_cast<dos::RecordFile *>(&index_), static_cast<dos::RecordFile *>(&info_)}) {
    if (file->isOpen() && !file->close() && failure == dos::kIoOk) {
      failure = dos_.lastIoResult;
    }
  }
  if (lockFilePinned_) {
    UnpinLockFile(dataDir_);
    lockFilePinned_ = false;
  }
  dos_.lastIoResult = failure;
  return failure == dos::kIoOk;
}

int64_t FileBase::indexCount() { return index_.isOpen() ? index_.count() : 0; }

int64_t FileBase::infoCount() { return info_.isOpen() ? info_.count() : 0; }

bool FileBase::readIndex(int64_t position, FileIndexRecord &record) {
  if (position < 0 || position >= indexCount()) {
    return refuse();
  }
  return index_.read(position, record);
}

bool FileBase::readInfo(int64_t infoRecordNo, FileInfoRecord &record) {
  if (infoRecordNo < 1 || infoRecordNo >= infoCount()) {
    return refuse();
  }
  return info_.read(infoRecordNo, record);
}

bool FileBase::writeInfo(int64_t infoRecordNo, const FileInfoRecord &record) {
  if (infoRecordNo < 1 || infoRecordNo >= infoCount()) {
    dos_.lastIoResult = dos::kIoWriteFault;
    return false;
  }
  // Both files found at their paths below also show that the lock file kept is still in the
  // directory the path leads to.
  const BaseLock lock(dos_, dataDir_, area_, LockFileCheck::kDescriptor);
  if (!lock.held()) {
    return false;
  }
  // A pack by another process renumbered the base since it was opened (or the directory was
  // replaced): the record this number named is not the one it names now.
  if (!info_.stillAtItsPath() || !index_.stillAtItsPath()) {
    dos_.lastIoResult = dos::kIoAccessDenied;
    return false;
  }
  return info_.write(infoRecordNo, record);
}

bool FileBase::readEntry(int64_t position, FileIndexRecord &index, FileInfoRecord &info) {
  FileIndexRecord foundIndex;
  FileInfoRecord foundInfo;
  if (!readIndex(position, foundIndex) || !readInfo(foundIndex.infoRecordNo.get(), foundInfo)) {
    return false;
  }
  index = foundIndex;
  info = foundInfo;
  return true;
}

bool FileBase::appendFile(std::string_view fileName, const FileInfoRecord &info,
                          int32_t &infoRecordNo) {
  return appendFile(NewFileIndexRecord(fileName, 0), info, infoRecordNo);
}

bool FileBase::appendFile(const FileIndexRecord &index, const FileInfoRecord &info,
                          int32_t &infoRecordNo) {
  NewFile file{index, info, 0};
  if (appendFiles(std::span<NewFile>(&file, 1)) != 1) {
    return false;
  }
  infoRecordNo = file.infoRecordNo;
  return true;
}

std::size_t FileBase::appendFiles(std::span<NewFile> files) {
  if (!isOpen()) {
    dos_.lastIoResult = dos::kIoWriteFault;
    return 0;
  }
  std::optional<BaseLock> lock(std::in_place, dos_, dataDir_, area_, LockFileCheck::kDescriptor);
  if (!lock->held()) {
    return 0;
  }
  // Records appended to files a pack of another process has replaced would go with them; the
  // base in place is opened afresh (appending needs no numbers read before). The sizes seen
  // through the paths serve the first appends' check for a record in the making; each later one
  // is checked against where the append before it ended, as recent a look as a stat.
  std::optional<int64_t> infoSize = info_.sizeAtItsPath();
  std::optional<int64_t> indexSize = infoSize ? index_.sizeAtItsPath() : std::nullopt;
  if (!indexSize) {
    // The whole directory may have been replaced, lock file and all, which the lock's look at
    // its descriptor cannot tell: before the base in place is written, the lock is taken on
    // the lock file its path names.
    lock.reset();
    lock.emplace(dos_, dataDir_, area_, LockFileCheck::kPath);
    if (!lock->held() || !open()) {
      return 0;
    }
    infoSize.reset();
  }
  // The records after each are stated with the first of its file (one statement a file for the
  // batch), the index records with the positions their descriptions are expected at; an append
  // that lands elsewhere (the board appended between) is stated again by the one after it.
  std::vector<unsigned char> infosAhead, indexAhead;
  const auto infoBytes = static_cast<int64_t>(sizeof(FileInfoRecord));
  if (files.size() > 1) {
    for (const NewFile &file : files.subspan(1)) {
      const auto *bytes = reinterpret_cast<const unsigned char *>(&file.info);
      infosAhead.insert(infosAhead.end(), bytes, bytes + sizeof file.info);
    }
  }
  if (files.size() > 1 && infoSize && *infoSize % infoBytes == 0) {
    for (std::size_t k = 1; k < files.size(); ++k) {
      FileIndexRecord record = files[k].index;
      record.infoRecordNo.set(static_cast<int32_t>(std::min<int64_t>(
          *infoSize / infoBytes + static_cast<int64_t>(k), std::numeric_limits<int32_t>::max())));
      const auto *bytes = reinterpret_cast<const unsigned char *>(&record);
      indexAhead.insert(indexAhead.end(), bytes, bytes + sizeof record);
    }
  }
  const auto after = [](const std::vector<unsigned char> &ahead, std::size_t k, std::size_t size) {
    const std::size_t from = std::min(ahead.size(), k * size);
    return std::span<const unsigned char>(ahead).subspan(from);
  };
  std::size_t appended = 0;
  for (NewFile &file : files) {
    const std::size_t k = appended;
    if (!info_.append(file.info, infoSize, after(infosAhead, k, sizeof(FileInfoRecord)))) {
      return appended;
    }
    const int64_t landed = info_.appendedAt();
    // Position 0 is the header; a description file that had none holds no index record's yet.
    if (landed < 1 || landed > std::numeric_limits<int32_t>::max()) {
      dos_.lastIoResult = dos::kIoWriteFault;
      return appended;
    }
    file.infoRecordNo = static_cast<int32_t>(landed);
    FileIndexRecord record = file.index;
    record.infoRecordNo.set(file.infoRecordNo);
    if (!index_.append(record, indexSize, after(indexAhead, k, sizeof(FileIndexRecord)))) {
      return appended;
    }
    infoSize = (landed + 1) * static_cast<int64_t>(sizeof(FileInfoRecord));
    indexSize = (index_.appendedAt() + 1) * static_cast<int64_t>(sizeof(FileIndexRecord));
    ++appended;
  }
  return appended;
}

std::string FileBase::partOfRecordRefusal() const {
  for (const dos::RecordFile *file : {static_cast<const dos::RecordFile *>(&info_),
                                      static_cast<const dos::RecordFile *>(&index_)}) {
    if (file->endsInPartOfRecord()) {
      return file->hostPath() +
             " ends in part of a record that no program completed; if no board node is "
             "writing to it, run `cvfbedit repair " +
             std::to_string(area_) + "`";
    }
  }
  return {};
}

} // namespace cvfb::filebase
