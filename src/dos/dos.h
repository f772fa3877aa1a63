// DOS services on a Linux host: DOS paths mapped onto host directories, case-insensitive names,
// attribute searches, and the file operations the editor's data files need. Every data-file
// operation stores its outcome in `lastIoResult` (0 = success) and shows nothing itself.
#pragma once

#include "dos/append_intent.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace cvfb::dos {

// DOS file attribute bits, as the directory search takes and reports them.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrAny = 0x3F; // 63: any kind of entry

// Result codes stored in `LastIoResult`. The numbers follow DOS and its run-time library; nothing
// in the editor tells them apart beyond zero and nonzero.
inline constexpr uint16_t kIoOk = 0;
inline constexpr uint16_t kIoFileNotFound = 2;
inline constexpr uint16_t kIoPathNotFound = 3;
inline constexpr uint16_t kIoTooManyOpenFiles = 4;
inline constexpr uint16_t kIoAccessDenied = 5;
inline constexpr uint16_t kIoSharingViolation = 32; // another program holds the file
inline constexpr uint16_t kIoInvalidHandle = 6;
inline constexpr uint16_t kIoInvalidDrive = 15;
inline constexpr uint16_t kIoReadFault = 100;  // read past the end, or a short record
inline constexpr uint16_t kIoWriteFault = 101; // disk full, or a short write
inline constexpr uint16_t kIoFileNotOpen = 103;
inline constexpr uint16_t kIoBadNumber = 106; // a text file held a malformed number

// Results of `Dos::copyFile`.
inline constexpr int kCopyOk = 0;
inline constexpr int kCopySameFile = 1;
inline constexpr int kCopySourceFailed = 2;
inline constexpr int kCopyDestFailed = 3;
inline constexpr int kCopyShortWrite = 4;

// One entry of a directory search, as DOS reports it.
struct DirEntry {
  std::string name; // 8.3, upper case, no directory
  uint8_t attr = 0;
  int32_t size = 0;
  uint16_t year = 1980;
  uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Looks up an environment variable; tests pass their own table instead of the process's.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup ProcessEnvironment();
EnvLookup EnvironmentFromMap(std::map<std::string, std::string> vars);

// True when a bare file name matches a DOS mask ("*.ZIP", "A?C.*") as a directory search
// would match it: without regard to case, '*' filling the rest of its part of the 8.3 form.
bool MatchesDosMask(std::string_view mask, std::string_view name);

// Appends a separator unless the path is empty or already ends in a separator or a colon. A
// native host path (one that begins with '/') gets '/', any other path gets a backslash.
std::string AddBackslash(std::string_view path);

// The DOS services of one run. Drive X maps to the host directory named by the environment
// variable CV_DRIVE_X; a drive without a mapping does not exist. A path that begins with '/' is
// a native host path. Each drive has a current directory, as in DOS.
class Dos {
public:
  explicit Dos(EnvLookup env = ProcessEnvironment());

  std::optional<std::string> getEnv(std::string_view name) const;

  // LastIoResult: the outcome of the last data-file operation, 0 for success.
  uint16_t lastIoResult = kIoOk;

  // Maps a DOS or native path to the host path it names. Existing components are matched
  // case-insensitively (the existing spelling wins); components that do not exist keep the
  // spelling given. nullopt when the path names a drive without a mapping.
  std::optional<std::string> hostPath(std::string_view path) const;

  // Makes a directory current: "C:\BBS" sets drive C current with \BBS as its directory, "C:"
  // only the current drive, a native path a native current directory. False when the directory
  // does not exist. The host process's own working directory is not changed.
  bool changeDir(std::string_view path);

  // The current directory as DOS would give it, e.g. "C:\BBS", or a native path.
  std::string currentDir() const;

  // Directory search. The mask's last component may hold the wildcards '*' and '?', matched in
  // the DOS 8.3 way. Lists regular files (and directories when attr has kAttrDirectory) whose
  // names fit 8.3, in upper case, in the order the host directory gives them. Links, FIFOs,
  // sockets, devices and files of 2 GiB or more are never listed by a mask with wildcards; a
  // mask without wildcards is the search for one exact name (findFile). "." and ".." are listed
  // only when attr has kAttrDirectory and the directory is not a root.
  std::vector<DirEntry> findFiles(std::string_view mask, uint8_t attr) const;

  // Search for one exact name (no wildcards): follows links like any path. A regular file of
  // 2 GiB or more is not found, since its size cannot be reported.
  std::optional<DirEntry> findFile(std::string_view path, uint8_t attr = kAttrAny) const;

  // The name is an existing regular file (any size, links followed) or directory: what a
  // directory search accepting any attribute finds.
  bool exists(std::string_view path) const;

  // Size in bytes, or -1 when it cannot be determined (missing, not a regular file, 2 GiB or more).
  int32_t fileSize(std::string_view path) const;

  // True when both paths name one existing host file (same device and inode).
  bool sameFile(std::string_view a, std::string_view b) const;

  // True when the path names an existing directory.
  bool isDirectory(std::string_view path) const;

  bool deleteFile(std::string_view path);                      // sets lastIoResult
  bool renameFile(std::string_view from, std::string_view to); // replaces `to`; sets lastIoResult

  // Copies a file: kCopyOk .. kCopyShortWrite. The destination is created or truncated; a
  // destination that is the source's own host file gives kCopySameFile and nothing is touched.
  // Sets lastIoResult.
  int copyFile(std::string_view source, std::string_view dest);

  // Copies a file to where nothing but a regular file may be replaced, for taking files offline:
  // links are followed neither at the source nor at the destination; the copy is written to a
  // new file beside the destination (O_EXCL, O_NOFOLLOW), flushed with its directory, and only
  // then renamed over the destination name, so a copy that fails leaves an older file of that
  // name as it was. A destination name held by a link (dangling or not) or by anything but a
  // regular file gives kCopyDestFailed and nothing is written. The copy is the file moved: it
  // keeps the source's mode, times, and owner where the runner may set it (dos/file_access.h).
  // Sets lastIoResult.
  int copyFileReplacingSafely(std::string_view source, std::string_view dest);

  // Today's date on the host clock.
  struct Date {
    int year, month, day;
  };
  Date today() const;

private:
  friend class RecordFile;
  friend class TextFile;

  // Where a path leads: the host directory it starts from and the components below it, with
  // "." and ".." resolved.
  struct Location {
    char drive = 0; // 0 for a native path
    std::string root;
    std::vector<std::string> parts;
  };
  std::optional<Location> locate(std::string_view path) const;
  std::optional<std::string> driveRoot(char drive) const;

  EnvLookup env_;
  char currentDrive_ = 0;                 // 0: the current directory is native
  std::map<char, std::string> driveDirs_; // current directory of each drive, "\" form, no drive
  std::string nativeDir_;                 // current native directory when currentDrive_ == 0
};

// A file of fixed-size records addressed by position from 0. Every operation sets the owning
// Dos's lastIoResult. A record is always read or written whole: a short read fails and leaves
// the caller's buffer untouched.
class RecordFile {
public:
  RecordFile(Dos &dos, std::size_t recordSize);
  ~RecordFile();
  RecordFile(const RecordFile &) = delete;
  RecordFile &operator=(const RecordFile &) = delete;

  bool openExisting(std::string_view path); // read and write, position 0
  bool openReadOnly(std::string_view path); // for a reader that never writes, position 0
  bool create(std::string_view path);       // created empty, or an existing file truncated
  bool isOpen() const { return fd_ >= 0; }
  bool close();

  std::size_t recordSize() const { return recordSize_; }
  int descriptor() const { return fd_; }
  int64_t count(); // whole records in the file (0 when not open)
  int64_t position() const { return position_; }
  bool seek(int64_t record);      // 0 to count(); further is refused, the position stays
  bool eof();                     // no whole record at the position
  bool read(void *record);        // one record at the position, which then advances
  bool write(const void *record); // one record at the position, which then advances
  // One record at the end of the file as it is at the moment of the write (O_APPEND), so that a
  // record another program appended meanwhile is never overwritten. Refused while the file ends
  // in part of a record (endsInPartOfRecord() then says so), unless it is the part a writer of
  // ours left (see stateAppendsIn). appendedAt() then gives the record's position. `sizeSeen`,
  // when given, is the size sizeAtItsPath() has just reported, which spares the look at the
  // file's size. `ahead` holds the records the caller appends right after this one, stated with
  // it so that their own appends need no statement of their own.
  bool append(const void *record, std::optional<int64_t> sizeSeen = std::nullopt,
              std::span<const unsigned char> ahead = {});
  int64_t appendedAt() const { return appendedAt_; }
  // Every append is stated in `intent` first (append_intent.h); null states nothing, and a file
  // left ending in part of a record then waits for a repair.
  void stateAppendsIn(AppendIntent *intent) { intent_ = intent; }
  // The last append was refused because the file ends in part of a record no one completed.
  bool endsInPartOfRecord() const { return endsInPartOfRecord_; }
  const std::string &hostPath() const { return hostPath_; }
  // Reads up to n records from `first` in one positioned read; returns how many whole records
  // arrived (the position is not moved). Fewer than n is a read fault; the records that did
  // arrive are in place and nothing behind them is touched.
  int64_t readMany(int64_t first, int64_t n, void *records);
  bool sync(); // flushes the file to the disk
  // False once the host path it was opened by names another file or none: another process
  // renamed a new file over it (a pack), so what is written here would be lost with the old one.
  bool stillAtItsPath() const { return sizeAtItsPath().has_value(); }
  // The same look at the host path, which also gives the size in bytes of the file found there
  // when it is this one.
  std::optional<int64_t> sizeAtItsPath() const;

private:
  bool fail(uint16_t code);
  bool succeed();
  std::optional<int64_t> byteOffset(int64_t record) const;
  bool writeAt(int64_t record, const void *data);
  std::optional<int64_t> waitForWholeRecords(std::optional<int64_t> sizeSeen);
  std::optional<int64_t> cutOffOwnPartOfRecord();
  void closeQuietly();

  Dos &dos_;
  std::size_t recordSize_;
  int fd_ = -1;
  int64_t position_ = 0;
  int64_t appendedAt_ = -1;
  AppendIntent *intent_ = nullptr;
  bool endsInPartOfRecord_ = false;
  std::string hostPath_;
  dev_t device_ = 0; // of the file opened, to tell it from one renamed over its path
  ino_t inode_ = 0;
};

// A record file typed by its record, whose size is pinned by the record's static_assert.
template <typename Record> class DataFile : public RecordFile {
public:
  explicit DataFile(Dos &dos) : RecordFile(dos, sizeof(Record)) {}
  bool read(Record &r) { return RecordFile::read(&r); }
  bool write(const Record &r) { return RecordFile::write(&r); }
  bool append(const Record &r, std::optional<int64_t> sizeSeen = std::nullopt,
              std::span<const unsigned char> ahead = {}) {
    return RecordFile::append(&r, sizeSeen, ahead);
  }
  bool read(int64_t i, Record &r) { return seek(i) && read(r); }
  bool write(int64_t i, const Record &r) { return seek(i) && write(r); }
};

} // namespace cvfb::dos
