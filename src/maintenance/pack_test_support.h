// A board in a scratch directory for the tests of packing, adding and taking files offline:
// drive C: maps onto the scratch directory, which holds C:\DATA\ (udstat.cvn, the user log and
// the base of area 1), the area's directory C:\FILES\ and a source directory C:\SOURCE\.
#pragma once

#include "bbsdata/area_record.h"
#include "bbsdata/board.h"
#include "bbsdata/user_record.h"
#include "dos/dos.h"
#include "dos/scratch_dir.h"
#include "filebase/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cvfb::maintenance::testing {

using bbsdata::BytesOf;

inline constexpr unsigned kArea = 1;

// A description record with a distinct byte everywhere, texts of valid length included, so a
// pack that changes or swaps any byte shows.
inline filebase::FileInfoRecord DistinctInfo(int n) {
  filebase::FileInfoRecord record;
  auto *bytes = reinterpret_cast<uint8_t *>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i) {
    bytes[i] = static_cast<uint8_t>((n * 37 + i * 11 + 5) & 0xFF);
  }
  record.reservedText1.set("r1");
  record.description.set("Description " + std::to_string(n));
  record.uploaderName.set("Uploader " + std::to_string(n));
  record.uploadDate.set("01/02/1993");
  record.reservedText2.set("r2");
  for (std::size_t k = 0; k < filebase::kExtendedLineCount; ++k) {
    record.extendedLines[k].set("Extended " + std::to_string(k + 1));
  }
  return record;
}

inline filebase::FileBaseHeader DistinctHeader() {
  filebase::FileBaseHeader header;
  for (std::size_t i = 0; i < sizeof header; ++i) {
    header.bytes.bytes[i] = static_cast<uint8_t>((i * 7 + 200) & 0xFF);
  }
  return header;
}

// The index record as the board writes it: the bytes behind the name are not zero.
inline filebase::FileIndexRecord IndexOf(const std::string &name, int32_t infoRecordNo) {
  filebase::FileIndexRecord record;
  std::memset(static_cast<void *>(&record), 0x55, sizeof record);
  record.fileName.set(name);
  record.infoRecordNo.set(infoRecordNo);
  return record;
}

class BoardFixture : public ::testing::Test {
protected:
  static constexpr const char *kDataDir = "C:\\DATA\\";
  static constexpr const char *kFilePath = "C:\\FILES\\";
  static constexpr const char *kSourceDir = "C:\\SOURCE\\";

  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    std::filesystem::create_directories(host("DATA"));
    std::filesystem::create_directories(host("FILES"));
    std::filesystem::create_directories(host("SOURCE"));
    board_.config.byteValues[3] = 1;  // AreaCount
    board_.config.wordValues[11] = 5; // UserCount
    board_.config.dirs[2] = kDataDir; // DataDir
    board_.config.dirs[3] = kDataDir; // UserDir
    WriteAreaRecord(0, 0);
    WriteUser("JOHN", "SMITH");
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, kArea, board_.working));
  }

  std::string host(const std::string &relative) const { return scratch_.str() + "/" + relative; }
  std::string dataFile(const std::string &name) const { return scratch_.read("DATA/" + name); }
  bool hostExists(const std::string &relative) const {
    return std::filesystem::exists(host(relative));
  }

  // The record of area 1 with patterned opaque bytes, which every write-back must keep.
  bbsdata::AreaRecord AreaRecordWith(int16_t fileCount, int32_t kilobytes) const {
    bbsdata::AreaRecord record;
    auto *bytes = reinterpret_cast<uint8_t *>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i) {
      bytes[i] = static_cast<uint8_t>((i * 13 + 3) & 0xFF);
    }
    record.areaName.set("Utilities");
    record.filePath.set(kFilePath);
    record.fileCount.set(fileCount);
    record.totalKilobytes.set(kilobytes);
    return record;
  }

  void WriteAreaRecord(int16_t fileCount, int32_t kilobytes) {
    scratch_.write("DATA/udstat.cvn", BytesOf(AreaRecordWith(fileCount, kilobytes)));
  }

  bbsdata::AreaRecord StoredAreaRecord() const {
    bbsdata::AreaRecord record;
    const std::string bytes = dataFile("udstat.cvn");
    EXPECT_GE(bytes.size(), sizeof record);
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    return record;
  }

  void WriteUser(const std::string &first, const std::string &last) {
    bbsdata::UserRecord user;
    std::memset(static_cast<void *>(&user), 0x20, sizeof user);
    user.firstName.set(first);
    user.setLastName(last);
    bbsdata::UserRecord nobody{};
    scratch_.write("DATA/userlog.cvn", BytesOf(nobody) + BytesOf(user));
  }

  // A base whose index names the description records in `entries` (name, infoRecordNo) and
  // whose description file holds the header and `infos` descriptions DistinctInfo(1 .. infos).
  void WriteBase(const std::vector<std::pair<std::string, int32_t>> &entries, int infos) {
    scratch_.write("DATA/1.idx", IndexBytes(entries));
    scratch_.write("DATA/1.cvn", InfoBytes(infos));
  }
  // A consistent base of the names, in order.
  void WriteBase(const std::vector<std::string> &names) {
    std::vector<std::pair<std::string, int32_t>> entries;
    for (std::size_t i = 0; i < names.size(); ++i) {
      entries.emplace_back(names[i], static_cast<int32_t>(i + 1));
    }
    WriteBase(entries, static_cast<int>(names.size()));
  }

  static std::string IndexBytes(const std::vector<std::pair<std::string, int32_t>> &entries) {
    std::string bytes;
    for (const auto &[name, infoRecordNo] : entries) {
      bytes += BytesOf(IndexOf(name, infoRecordNo));
    }
    return bytes;
  }
  static std::string InfoBytes(int infos) {
    std::string bytes = BytesOf(DistinctHeader());
    for (int n = 1; n <= infos; ++n) {
      bytes += BytesOf(DistinctInfo(n));
    }
    return bytes;
  }

  void WriteAreaFile(const std::string &name, std::size_t size) {
    scratch_.write("FILES/" + name, std::string(size, 'x'));
  }
  // The area of the take-offline tests: A.ZIP, B.ZIP and C.ZIP listed and present, and an empty
  // non-active directory C:\OLD\.
  void WriteOfflineArea() {
    std::filesystem::create_directories(host("OLD"));
    WriteBase({"A.ZIP", "B.ZIP", "C.ZIP"});
    WriteAreaFile("A.ZIP", 100);
    WriteAreaFile("B.ZIP", 2048);
    WriteAreaFile("C.ZIP", 300);
  }
  void WriteSourceFile(const std::string &name, std::size_t size) {
    scratch_.write("SOURCE/" + name, std::string(size, 's'));
  }

  std::vector<filebase::FileIndexRecord> StoredIndex() const {
    const std::string bytes = dataFile("1.idx");
    std::vector<filebase::FileIndexRecord> records(bytes.size() /
                                                   sizeof(filebase::FileIndexRecord));
    if (!records.empty()) {
      std::memcpy(records.data(), bytes.data(), records.size() * sizeof(filebase::FileIndexRecord));
    }
    return records;
  }
  // Description record n (0 is the header).
  filebase::FileInfoRecord StoredInfo(std::size_t n) const {
    const std::string bytes = dataFile("1.cvn");
    filebase::FileInfoRecord record{};
    EXPECT_GE(bytes.size(), (n + 1) * sizeof record);
    if (bytes.size() >= (n + 1) * sizeof record) {
      std::memcpy(&record, bytes.data() + n * sizeof record, sizeof record);
    }
    return record;
  }
  std::size_t StoredInfoCount() const {
    return dataFile("1.cvn").size() / sizeof(filebase::FileInfoRecord);
  }

  bbsdata::ScratchDir scratch_;
  dos::Dos dos_{dos::EnvironmentFromMap({{"CV_DRIVE_C", scratch_.str()}})};
  bbsdata::Board board_{dos_};
};

// Marks a file as old, so that a test can tell whether anything wrote it since.
inline void MakeOld(const std::filesystem::path &path) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                             std::chrono::hours(24 * 365));
}

} // namespace cvfb::maintenance::testing
