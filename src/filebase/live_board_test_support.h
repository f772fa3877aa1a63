// A board beside the operations: uploads as the board makes them (the file into the area's
// directory, a description record appended to n.cvn, then an index record naming where it
// landed appended to n.idx, each by open, append, close, with no lock), and the check that every
// upload is registered once with its own description.
#pragma once

#include "filebase/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace cvfb::filebase::testing {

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

inline std::string ReadHost(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every index record names its own description record; a board upload's names the one that
// describes it. Returns the names registered with how often each is.
inline std::map<std::string, int> ExpectEveryDescriptionItsFile(const std::string &dataDir) {
  const std::string indexBytes = ReadHost(dataDir + "/1.idx");
  const std::string infoBytes = ReadHost(dataDir + "/1.cvn");
  EXPECT_EQ(indexBytes.size() % sizeof(FileIndexRecord), 0u);
  EXPECT_EQ(infoBytes.size() % sizeof(FileInfoRecord), 0u);
  std::vector<FileIndexRecord> index(indexBytes.size() / sizeof(FileIndexRecord));
  std::memcpy(index.data(), indexBytes.data(), index.size() * sizeof(FileIndexRecord));
  const int64_t infos = static_cast<int64_t>(infoBytes.size() / sizeof(FileInfoRecord));
  std::map<std::string, int> registered;
  std::set<int32_t> named;
  for (const FileIndexRecord &record : index) {
    const std::string name = record.fileName.get();
    const int32_t p = record.infoRecordNo.get();
    ++registered[name];
    EXPECT_TRUE(p >= 1 && p < infos) << name << " names record " << p;
    EXPECT_TRUE(named.insert(p).second) << "record " << p << " named twice, again by " << name;
    if (p < 1 || p >= infos || name.rfind("UP", 0) != 0) {
      continue;
    }
    FileInfoRecord info;
    std::memcpy(&info, infoBytes.data() + p * sizeof info, sizeof info);
    EXPECT_EQ(info.description.get(), UploadDescription(name)) << "record " << p;
  }
  return registered;
}

} // namespace cvfb::filebase::testing
