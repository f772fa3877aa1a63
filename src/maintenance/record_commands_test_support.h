// Two areas on the pack tests' board, for the record commands: area 1 as the board fixture
// makes it, area 2 ("Second", C:\FILES2\) with an empty base. A history writer that keeps the
// entries in memory, or fails on demand.
#pragma once

#include "maintenance/pack_test_support.h"
#include "maintenance/record_history.h"

#include <filesystem>
#include <string>
#include <vector>

namespace cvfb::maintenance::testing {

// One call of the writer that keepingHistory() returns. The kind is copied into a string of its
// own because the writer receives only a view.
struct KeptEntry {
  unsigned area;
  std::string kind;
  std::vector<filebase::HistoryRecord> records;
};

class TwoAreaFixture : public BoardFixture {
protected:
  static constexpr unsigned kSecond = 2;
  static constexpr const char *kSecondPath = "C:\\FILES2\\";

  // Both areas' records and files are on disk before either area is selected. A failed ASSERT_TRUE
  // ends SetUp, and gtest then skips the test body.
  void SetUp() override {
    BoardFixture::SetUp();
    board_.config.byteValues[3] = 2; // AreaCount
    std::filesystem::create_directories(host("FILES2"));
    writeAreaRecords(0, 0);
    scratch_.write("DATA/2.idx", "");
    scratch_.write("DATA/2.cvn", BytesOf(DistinctHeader()));
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, kArea, board_.working));
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, kSecond, second_));
  }

  // Writes both area records in one go, area 1's first. The two counters go to area 1; area 2's
  // stay 0.
  void writeAreaRecords(int16_t firstCount, int32_t firstKilobytes) {
    bbsdata::AreaRecord second = AreaRecordWith(0, 0);
    second.areaName.set("Second");
    second.filePath.set(kSecondPath);
    scratch_.write("DATA/udstat.cvn",
                   BytesOf(AreaRecordWith(firstCount, firstKilobytes)) + BytesOf(second));
  }

  bbsdata::AreaRecord storedAreaRecord(unsigned area) const {
    bbsdata::AreaRecord record{};
    const std::string bytes = dataFile("udstat.cvn");
    // Areas count from 1: area 2 is read one record size into the file, which must hold that many
    // records.
    std::memcpy(&record, bytes.data() + (area - 1) * sizeof record, sizeof record);
    return record;
  }

  std::vector<filebase::FileIndexRecord> storedIndex(unsigned area) const {
    const std::string bytes = dataFile(std::to_string(area) + ".idx");
    // The division rounds down, so an incomplete record at the end is left out.
    std::vector<filebase::FileIndexRecord> records(bytes.size() /
                                                   sizeof(filebase::FileIndexRecord));
    if (!records.empty())
      std::memcpy(records.data(), bytes.data(), records.size() * sizeof records[0]);
    return records;
  }
  // `n` counts from 0. A record past the end of the file comes back zeroed instead of failing.
  filebase::FileInfoRecord storedInfo(unsigned area, std::size_t n) const {
    const std::string bytes = dataFile(std::to_string(area) + ".cvn");
    filebase::FileInfoRecord record{};
    if (bytes.size() >= (n + 1) * sizeof record)
      std::memcpy(&record, bytes.data() + n * sizeof record, sizeof record);
    return record;
  }
  std::vector<std::string> names(unsigned area) const {
    std::vector<std::string> out;
    for (const auto &record : storedIndex(area))
      out.push_back(record.fileName.get());
    return out;
  }
  // Every file of both bases and the area records, byte for byte.
  std::string baseBytes() const {
    // The bars mark where each file ends: without them "ab" then "c" would compare equal to "a"
    // then "bc".
    return dataFile("1.idx") + "|" + dataFile("1.cvn") + "|" + dataFile("2.idx") + "|" +
           dataFile("2.cvn") + "|" + dataFile("udstat.cvn");
  }

  // The writer holds `this`, so it must not outlive the fixture. It keeps the entry even when
  // historyWorks_ is false, and reads that flag at each call.
  HistoryWriter keepingHistory() {
    return [this](unsigned area, std::string_view kind, std::vector<filebase::HistoryRecord> r,
                  const filebase::WhileFlushing &) {
      history_.push_back({area, std::string(kind), std::move(r)});
      return historyWorks_;
    };
  }

  bbsdata::WorkingArea second_;
  std::vector<KeptEntry> history_;
  bool historyWorks_ = true;
};

} // namespace cvfb::maintenance::testing
