// A board beside the operations (tools/board_process.h) and the check that every upload is
// registered once with its own description.
#pragma once

#include "filebase/records.h"
#include "tools/board_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace cvfb::maintenance::testing {

using tools::BoardAppend;
using tools::BoardUpload;
using tools::UploadDescription;
using tools::UploadName;

inline std::string ReadHost(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every index record names its own description record; a board upload's names the one that
// describes it. Returns the names registered with how often each is.
inline std::map<std::string, int> ExpectEveryDescriptionItsFile(const std::string &dataDir) {
  const std::string indexBytes = ReadHost(dataDir + "/1.idx");
  const std::string infoBytes = ReadHost(dataDir + "/1.cvn");
  EXPECT_EQ(indexBytes.size() % sizeof(filebase::FileIndexRecord), 0u);
  EXPECT_EQ(infoBytes.size() % sizeof(filebase::FileInfoRecord), 0u);
  std::vector<filebase::FileIndexRecord> index(indexBytes.size() /
                                               sizeof(filebase::FileIndexRecord));
  std::memcpy(index.data(), indexBytes.data(), index.size() * sizeof(filebase::FileIndexRecord));
  const int64_t infos = static_cast<int64_t>(infoBytes.size() / sizeof(filebase::FileInfoRecord));
  std::map<std::string, int> registered;
  std::set<int32_t> named;
  for (const filebase::FileIndexRecord &record : index) {
    const std::string name = record.fileName.get();
    const int32_t p = record.infoRecordNo.get();
    ++registered[name];
    EXPECT_TRUE(p >= 1 && p < infos) << name << " names record " << p;
    EXPECT_TRUE(named.insert(p).second) << "record " << p << " named twice, again by " << name;
    if (p < 1 || p >= infos || name.rfind("UP", 0) != 0) {
      continue;
    }
    filebase::FileInfoRecord info;
    std::memcpy(&info, infoBytes.data() + p * sizeof info, sizeof info);
    EXPECT_EQ(info.description.get(), UploadDescription(name)) << "record " << p;
  }
  return registered;
}

} // namespace cvfb::maintenance::testing
