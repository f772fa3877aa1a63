// The board as it writes beside the editor's operations: an upload puts the file into the area's
// directory, appends a description record to n.cvn, then an index record naming where it landed
// to n.idx, each by open, append, close, with no lock. For the live-board tests and benchmarks.
#pragma once

#include "filebase/records.h"

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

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

} // namespace cvfb::tools
