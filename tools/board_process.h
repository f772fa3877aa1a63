// The board as it writes beside the editor's operations: an upload puts the file into the area's
// directory, appends a description record to n.cvn, then an index record naming where it landed
// to n.idx, each by open, append, close, with no lock; an edit at the board (a sysop's, or a
// download counter) rewrites a file's description record in place. For the live-board tests and
// benchmarks.
#pragma once

#include "filebase/records.h"

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cvfb::tools {

using filebase::FileIndexRecord;
using filebase::FileInfoRecord;
using filebase::NewFileIndexRecord;
using filebase::NewFileInfoRecord;

inline std::string UploadName(int n) { return "UP" + std::to_string(n) + ".ZIP"; }
inline std::string UploadDescription(const std::string &name) { return "Upload of " + name; }

// Appends one record to the end of a host file; the position it landed at, or -1.
inline int64_t BoardAppend(const std::string &path, const void *record, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  const bool written = ::write(fd, record, size) == static_cast<ssize_t>(size);
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  ::close(fd);
  return written ? end / static_cast<off_t>(size) - 1 : -1;
}

// One upload, as the board makes it; `between` runs after the description is appended.
template <typename Between = void (*)()>
bool BoardUpload(
    const std::string &dataDir, const std::string &filesDir, const std::string &name,
    Between between = [] {}) {
  std::ofstream(filesDir + "/" + name, std::ios::binary) << std::string(1500, 'u');
  FileInfoRecord info = NewFileInfoRecord("Board", "01/01/2024", 1500);
  info.description.setClearingRest(UploadDescription(name));
  const int64_t landed = BoardAppend(dataDir + "/1.cvn", &info, sizeof info);
  if (landed < 1) {
    return false;
  }
  between();
  const FileIndexRecord index = NewFileIndexRecord(name, static_cast<int32_t>(landed));
  return BoardAppend(dataDir + "/1.idx", &index, sizeof index) >= 0;
}

namespace detail {

inline bool StillAtPath(int fd, const std::string &path) {
  struct stat open, named;
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
         open.st_ino == named.st_ino && open.st_dev == named.st_dev;
}

} // namespace detail

// One edit at the board: the description record of the file `name` is read, changed by `edit`
// and written back in place, by open, positioned read and write, close. Both files are opened,
// then both checked to be the ones at their paths, so that the index read and the descriptions
// written are one base (a pack between the two opens would pair them wrongly); a write that went
// to a file a pack replaced meanwhile is made again on the file in place, as a board that wrote
// through a live file would have it. False when the file is not in the base.
template <typename Edit>
bool BoardRewrite(const std::string &dataDir, const std::string &name, Edit edit) {
  const std::string infoPath = dataDir + "/1.cvn", indexPath = dataDir + "/1.idx";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int index = ::open(indexPath.c_str(), O_RDONLY | O_CLOEXEC);
    const int info = ::open(infoPath.c_str(), O_RDWR | O_CLOEXEC);
    const bool pair = info >= 0 && index >= 0 && detail::StillAtPath(index, indexPath) &&
                      detail::StillAtPath(info, infoPath);
    bool found = false, written = false;
    struct stat st;
    std::vector<FileIndexRecord> records;
    if (pair && ::fstat(index, &st) == 0) {
      records.resize(static_cast<std::size_t>(st.st_size) / sizeof(FileIndexRecord));
      const ssize_t got =
          ::pread(index, records.data(), records.size() * sizeof(FileIndexRecord), 0);
      records.resize(got < 0 ? 0 : static_cast<std::size_t>(got) / sizeof(FileIndexRecord));
    }
    for (const FileIndexRecord &record : records) {
      if (record.fileName.get() != name) {
        continue;
      }
      found = true;
      FileInfoRecord described;
      const off_t where =
          static_cast<off_t>(record.infoRecordNo.get()) * static_cast<off_t>(sizeof described);
      if (::pread(info, &described, sizeof described, where) == sizeof described) {
        edit(described);
        written = ::pwrite(info, &described, sizeof described, where) == sizeof described;
      }
      break;
    }
    const bool live =
        pair && detail::StillAtPath(info, infoPath) && detail::StillAtPath(index, indexPath);
    if (info >= 0) {
      ::close(info);
    }
    if (index >= 0) {
      ::close(index);
    }
    if (live) {
      return found && written;
    }
  }
  return false;
}

} // namespace cvfb::tools
