// A small board of three areas for the tests of the reports (duplicates, find, file lists),
// in a scratch directory that drive C maps onto:
//   area 1 "Utilities" (C:\FILES1\): ABC.ZIP, ONE.TXT
//   area 2 "Games" (C:\FILES2\): abc.zip (so spelt in its index), TWO.DOC, GAME.EXE (listed
//     but not on disk), TWO.DOC again
//   area 3 "Empty" (C:\FILES3\): no files
// ONE.TXT and TWO.DOC hold the same five bytes; ABC.ZIP holds five others; the host file of
// abc.zip, spelt "Abc.Zip", is the only one of its size.
#pragma once

#include "bbsdata/area_record.h"
#include "dos/dos.h"
#include "dos/scratch_dir.h"
#include "filebase/area_listing.h"
#include "filebase/records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace cvfb::filebase::testing {

using bbsdata::BytesOf;

struct FixtureFile {
  std::string name;
  FileInfoRecord info;
};

inline FileInfoRecord Described(int32_t size, const std::string &date,
                                const std::string &description,
                                const std::vector<std::string> &extended = {}) {
  FileInfoRecord info = NewFileInfoRecord("John Smith", date, size);
  info.description.set(description);
  for (std::size_t k = 0; k < extended.size(); ++k)
    info.extendedLines[k].set(extended[k]);
  return info;
}

class ReportBoard : public ::testing::Test {
protected:
  static constexpr const char *kDataDir = "C:\\DATA\\";
  static constexpr unsigned kAreaCount = 3;

  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    std::string areas;
    areas += BytesOf(AreaRecordOf("Utilities", "C:\\FILES1\\", 2, 2));
    areas += BytesOf(AreaRecordOf("Games", "C:\\FILES2\\", 4, 4));
    areas += BytesOf(AreaRecordOf("Empty", "C:\\FILES3\\", 0, 0));
    scratch_.write("DATA/udstat.cvn", areas);
    WriteBase(1, {{"ABC.ZIP", Described(5, "01/02/1993", "Archiver <script>alert(1)</script> & co",
                                        {"Line one", "", "Line three"})},
                  {"ONE.TXT", Described(5, "03/07/1992", "Caf\x82 menu")}});
    WriteBase(2, {{"abc.zip", Described(8, "12/31/1999", "Another archiver")},
                  {"TWO.DOC", Described(5, "10/09/2001", "\xC9\xCD\xBB Boxed")},
                  {"GAME.EXE", Described(1234567, "01/01/2000", "A game", {"Needs VGA"})},
                  {"TWO.DOC", Described(5, "10/09/2001", "Listed again")}});
    WriteBase(3, {});
    scratch_.write("FILES1/ABC.ZIP", "other");
    scratch_.write("FILES1/ONE.TXT", "same!");
    scratch_.write("FILES2/Abc.Zip", "12345678");
    scratch_.write("FILES2/TWO.DOC", "same!");
    std::filesystem::create_directories(scratch_.path() / "FILES3");
  }

  static bbsdata::AreaRecord AreaRecordOf(const std::string &name, const std::string &path,
                                          int16_t fileCount, int32_t kilobytes) {
    bbsdata::AreaRecord record{};
    record.areaName.set(name);
    record.filePath.set(path);
    record.fileCount.set(fileCount);
    record.totalKilobytes.set(kilobytes);
    return record;
  }

  void WriteBase(unsigned area, const std::vector<FixtureFile> &files) {
    std::string index, info(sizeof(FileBaseHeader), 'H');
    for (std::size_t i = 0; i < files.size(); ++i) {
      index += BytesOf(NewFileIndexRecord(files[i].name, static_cast<int32_t>(i + 1)));
      info += BytesOf(files[i].info);
    }
    scratch_.write("DATA/" + std::to_string(area) + ".idx", index);
    scratch_.write("DATA/" + std::to_string(area) + ".cvn", info);
  }

  std::vector<AreaListing> Listings(const std::vector<unsigned> &numbers = {}) {
    AreaChoice choice = ChooseAreas(dos_, kDataDir, kAreaCount, numbers);
    EXPECT_EQ(choice.error, "");
    return ReadAreaListings(dos_, kDataDir, choice.areas);
  }

  // Every file of the board with its bytes and modification time.
  std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> Snapshot() const {
    std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(scratch_.path()))
      if (entry.is_regular_file()) {
        const std::string relative =
            std::filesystem::relative(entry.path(), scratch_.path()).string();
        files[relative] = {scratch_.read(relative), entry.last_write_time()};
      }
    return files;
  }

  bbsdata::ScratchDir scratch_;
  dos::Dos dos_{dos::EnvironmentFromMap({{"CV_DRIVE_C", scratch_.str()}})};
};

} // namespace cvfb::filebase::testing
