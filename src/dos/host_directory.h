// A host directory held open for an operation that works on many files in it, and the copy of
// one file into a new name there. The directory's path is resolved and its names are read once;
// its files are then opened relative to its descriptor, so that no file costs a walk of its
// path, nor a listing of a directory for a name that is missing.
#pragma once

#include "dos/dos.h"
#include "dos/file_access.h"
#include "dos/host_io.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cvfb::dos {

class HostDirectory {
public:
  HostDirectory() = default;
  ~HostDirectory();
  HostDirectory(const HostDirectory &) = delete;
  HostDirectory &operator=(const HostDirectory &) = delete;

  // Opens and lists the directory a DOS or native path names; false when it cannot be.
  bool open(const Dos &dos, std::string_view directory);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string &path() const { return path_; } // the host path it was opened by

  // The spelling a lookup of `name` finds, by the rule of ExistingSpelling, among the names
  // read at open and those added since. Entries others made or removed after the open are not
  // seen, so the operation creates names exclusively and adds the ones it made.
  std::optional<std::string> spelling(std::string_view name) const;
  void add(const std::string &name) { names_.add(name); }

private:
  int fd_ = -1;
  std::string path_;
  DirectoryNames names_;
};

// A file opened for copying, with the size its descriptor reports: only a regular file whose
// size fits the signed 32 bits of a record is opened. A symbolic link is opened only when the
// caller asks to follow links: anyone who may write a directory can plant one there.
class SourceFile {
public:
  SourceFile() = default;
  ~SourceFile();
  SourceFile(const SourceFile &) = delete;
  SourceFile &operator=(const SourceFile &) = delete;
  SourceFile(SourceFile &&other) noexcept;
  SourceFile &operator=(SourceFile &&other) noexcept;

  // Sets failure() when it returns false.
  bool open(int dirFd, const std::string &name, bool followLinks = false);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int32_t size() const { return size_; }
  const struct stat &status() const { return status_; }
  uint16_t failure() const { return failure_; }

private:
  int fd_ = -1;
  int32_t size_ = 0;
  struct stat status_ {};
  uint16_t failure_ = kIoOk;
};

struct NewFileCopy {
  int result = kCopySourceFailed; // kCopyOk, kCopySourceFailed, kCopyDestFailed, kCopyShortWrite
  bool nameTaken = false;         // `name` existed (as anything, a dangling link included)
  uint16_t ioResult = kIoOk;
};

// Creates `name` in the directory `dirFd` and copies the source into it. The name is claimed by
// the create itself (exclusive, never following a link), so nothing that exists is opened,
// replaced or written through, and the descriptor that claimed it is the one written: one open
// per side, sizes from fstat. Exactly the source's size at its open is copied; a source that
// ends sooner fails the copy. A copy that fails is removed again, so no name is ever left
// holding part of a file.
NewFileCopy CopyIntoNewFile(const SourceFile &source, int dirFd, const std::string &name);
// The same with the access a new file of the directory gets (dos/file_access.h) looked at once
// by the caller for many copies; nullopt where the directory could not be looked at.
NewFileCopy CopyIntoNewFile(const SourceFile &source, int dirFd, const std::string &name,
                            const std::optional<FileAccess> &access);

// The same copy in two steps, so that a kill during the copy of a large file leaves no part of it
// under a name: CopyIntoUnnamedFile copies into a new file of the directory that has no name yet,
// which the kernel removes with the process; NameCopy then gives it `name`, never replacing
// anything that took the name meanwhile. A file below kUnnamedCopyFrom is copied under its name
// at once, by CopyIntoNewFile, and NameCopy only reports it: its copy takes microseconds, and
// naming an unnamed file costs about a tenth of a small file's copy. The same happens where the
// file system or a missing /proc allows no unnamed file.
inline constexpr int64_t kUnnamedCopyFrom = 1 << 20;
class UnnamedCopy {
public:
  UnnamedCopy() = default;
  ~UnnamedCopy();
  UnnamedCopy(const UnnamedCopy &) = delete;
  UnnamedCopy &operator=(const UnnamedCopy &) = delete;
  UnnamedCopy(UnnamedCopy &&other) noexcept;
  UnnamedCopy &operator=(UnnamedCopy &&other) noexcept;

private:
  friend UnnamedCopy CopyIntoUnnamedFile(const SourceFile &, int, const std::string &,
                                         const std::optional<FileAccess> &);
  friend NewFileCopy NameCopy(UnnamedCopy &, const SourceFile &, int, const std::string &);
  int fd_ = -1;
  NewFileCopy settled_; // the outcome, when fd_ holds no copy to name
};

UnnamedCopy CopyIntoUnnamedFile(const SourceFile &source, int dirFd, const std::string &name);
UnnamedCopy CopyIntoUnnamedFile(const SourceFile &source, int dirFd, const std::string &name,
                                const std::optional<FileAccess> &access);
NewFileCopy NameCopy(UnnamedCopy &copy, const SourceFile &source, int dirFd,
                     const std::string &name);

} // namespace cvfb::dos
