// The file base of an area: the index file n.idx (17-byte records, one per file) and the
// description file n.cvn (426-byte records; position 0 is a header, then one record per file),
// both in DataDir. Index record p names its description record through infoRecordNo.
#pragma once

#include "bbsdata/fields.h"
#include "dos/dos.h"
#include "filebase/base_lock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cvfb::filebase {

using bbsdata::LeInt16;
using bbsdata::LeInt32;
using bbsdata::Opaque;
using bbsdata::PascalText;

struct FileIndexRecord {
  PascalText<12> fileName; // 0: 8.3, upper case, no directory
  LeInt32 infoRecordNo;    // 13: at least 1, position 0 being the header
};
static_assert(sizeof(FileIndexRecord) == 17);
static_assert(alignof(FileIndexRecord) == 1);
static_assert(offsetof(FileIndexRecord, infoRecordNo) == 13);

inline constexpr std::size_t kExtendedLineCount = 5;

struct FileInfoRecord {
  PascalText<50> reservedText1;                                 // 0
  PascalText<50> description;                                   // 51
  PascalText<30> uploaderName;                                  // 102
  LeInt16 uploaderNumber;                                       // 133
  PascalText<10> uploadDate;                                    // 135: mm/dd/yyyy
  LeInt32 reservedValue;                                        // 146
  LeInt32 fileSize;                                             // 150
  PascalText<15> reservedText2;                                 // 154
  uint8_t reservedByte = 0;                                     // 170
  std::array<PascalText<50>, kExtendedLineCount> extendedLines; // 171 + 51 * k
};
static_assert(sizeof(FileInfoRecord) == 426);
static_assert(alignof(FileInfoRecord) == 1);
static_assert(offsetof(FileInfoRecord, description) == 51);
static_assert(offsetof(FileInfoRecord, uploaderName) == 102);
static_assert(offsetof(FileInfoRecord, uploaderNumber) == 133);
static_assert(offsetof(FileInfoRecord, uploadDate) == 135);
static_assert(offsetof(FileInfoRecord, reservedValue) == 146);
static_assert(offsetof(FileInfoRecord, fileSize) == 150);
static_assert(offsetof(FileInfoRecord, reservedText2) == 154);
static_assert(offsetof(FileInfoRecord, reservedByte) == 170);
static_assert(offsetof(FileInfoRecord, extendedLines) == 171);

// Position 0 of the description file: the board's, never interpreted, copied when packing.
struct FileBaseHeader {
  Opaque<426> bytes;
};
static_assert(sizeof(FileBaseHeader) == sizeof(FileInfoRecord));

// The files of area n: DataDir, the decimal area number without padding, the extension.
inline std::string AreaFileName(std::string_view dataDir, unsigned area, std::string_view ext) {
  return std::string(dataDir) + std::to_string(area) + std::string(ext);
}
inline std::string IndexFileName(std::string_view dataDir, unsigned area) {
  return AreaFileName(dataDir, area, ".idx");
}
inline std::string InfoFileName(std::string_view dataDir, unsigned area) {
  return AreaFileName(dataDir, area, ".cvn");
}
inline std::string PackIndexFileName(std::string_view dataDir, unsigned area) {
  return AreaFileName(dataDir, area, ".ibi");
}
inline std::string PackInfoFileName(std::string_view dataDir, unsigned area) {
  return AreaFileName(dataDir, area, ".ibh");
}

inline constexpr const char *kNewFileDescription = "None.";

// The description record of a file being added; every byte no value covers is zero.
inline FileInfoRecord NewFileInfoRecord(std::string_view uploaderName, std::string_view dateText,
                                        int32_t fileSize) {
  FileInfoRecord record{};
  record.description.setClearingRest(kNewFileDescription);
  record.uploaderName.setClearingRest(uploaderName);
  record.uploaderNumber.set(1);
  record.uploadDate.setClearingRest(dateText);
  record.fileSize.set(fileSize);
  return record;
}

inline FileIndexRecord NewFileIndexRecord(std::string_view fileName, int32_t infoRecordNo) {
  FileIndexRecord record{};
  record.fileName.setClearingRest(fileName);
  record.infoRecordNo.set(infoRecordNo);
  return record;
}

// Both files of one area's base, open together. Reads check their positions against the
// files' sizes, so a damaged infoRecordNo fails (lastIoResult kIoReadFault) instead of reading
// the header or past the end.
class FileBase {
public:
  FileBase(dos::Dos &dos, std::string_view dataDir, unsigned area);
  ~FileBase();
  FileBase(const FileBase &) = delete;
  FileBase &operator=(const FileBase &) = delete;

  // Opens both existing files; when either fails, neither stays open.
  bool open();
  // The same for a reader: both files read-only (a read-only board, a restored backup, and a
  // pack, which only reads the old files and must not count as a writer of them: open_writers.h).
  // Writes through the base then fail.
  bool openReadOnly();
  // Keeps the lock file of the data directory open while the base is (open() does so itself),
  // for a reader whose records are written through record_update.h one by one.
  void keepLockFileOpen();
  // Closes both; lastIoResult keeps the first failure.
  bool close();
  bool isOpen() const { return index_.isOpen() && info_.isOpen(); }

  int64_t indexCount(); // index records
  int64_t infoCount();  // description records, the header included

  bool readIndex(int64_t position, FileIndexRecord &record);
  // Description records 1 to infoCount() - 1; the header is never read or written this way.
  bool readInfo(int64_t infoRecordNo, FileInfoRecord &record);
  bool writeInfo(int64_t infoRecordNo, const FileInfoRecord &record);
  // Index record `position` and the description record it names.
  bool readEntry(int64_t position, FileIndexRecord &index, FileInfoRecord &info);

  // Appends one file: its description record at the end of the description file, then an index
  // record naming it, each at the end as it is at the moment of the write, so that the board's
  // appends meanwhile are never overwritten. `infoRecordNo` receives the position where the
  // description record landed, so no two index records ever name one. Both writes are made
  // under the base's lock (base_lock.h); lastIoResult is kIoSharingViolation when another
  // cvfbedit process held it too long.
  bool appendFile(std::string_view fileName, const FileInfoRecord &info, int32_t &infoRecordNo);
  // The same with an index record of the caller's (a record registered again, its bytes as they
  // were): only its infoRecordNo is set.
  bool appendFile(const FileIndexRecord &index, const FileInfoRecord &info, int32_t &infoRecordNo);
  // A few files appended in order as appendFile appends each (description record, then its index
  // record), under one hold of the lock and one look at the base's paths; meant for a handful of
  // files, the lock is held for all their writes. Stops at the first failure (lastIoResult says
  // why) and returns how many files were appended; each one's infoRecordNo is set.
  struct NewFile {
    FileIndexRecord index;
    FileInfoRecord info;
    int32_t infoRecordNo = 0;
  };
  std::size_t appendFiles(std::span<NewFile> files);

  // Why the last append was refused when one of the files ends in part of a record no program
  // completed (naming the file and what to do); "" otherwise.
  std::string partOfRecordRefusal() const;

  dos::DataFile<FileIndexRecord> &indexFile() { return index_; }
  dos::DataFile<FileInfoRecord> &infoFile() { return info_; }
  const std::string &indexPath() const { return indexPath_; }
  const std::string &infoPath() const { return infoPath_; }

private:
  bool refuse();

  dos::Dos &dos_;
  std::string dataDir_;
  unsigned area_;
  std::string indexPath_, infoPath_;
  dos::DataFile<FileIndexRecord> index_;
  dos::DataFile<FileInfoRecord> info_;
  LockFileAppendIntent indexIntent_, infoIntent_;
  bool lockFilePinned_ = false;
};

} // namespace cvfb::filebase
