/*
 * Checks the choice of areas and the reading of their bases against the board that the ReportBoard
 * fixture provides. Some tests remove or overwrite files under the scratch directory first, to see
 * how missing files and bad record numbers are reported.
 */
#include "filebase/area_listing.h"

#include "filebase/report_board_test_support.h"

#include <gtest/gtest.h>

namespace cvfb::filebase::testing {
namespace {

class AreaListingTest : public ReportBoard {};

TEST_F(AreaListingTest, AllAreasInOrderWithTheirFilesThroughTheIndex) {
  const std::vector<AreaListing> areas = Listings();
  // ASSERT rather than EXPECT, since the lines below index into the vector and must not run on a
  // shorter one.
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(areas[0].name(), "Utilities");
  EXPECT_EQ(areas[1].filePath(), "C:\\FILES2\\");
  ASSERT_EQ(areas[1].files.size(), 4u);
  EXPECT_EQ(areas[1].files[2].name(), "GAME.EXE");
  EXPECT_EQ(areas[1].files[2].position, 2);
  EXPECT_TRUE(areas[1].files[2].described);
  EXPECT_EQ(areas[1].files[2].info.description.get(), "A game");
  EXPECT_TRUE(areas[2].files.empty());
  // An empty base is still a successful read; only ioResult tells it from one that could not be
  // read.
  EXPECT_EQ(areas[2].ioResult, dos::kIoOk);
}

TEST_F(AreaListingTest, ChosenAreasInTheOrderGivenEachOnce) {
  AreaChoice choice = ChooseAreas(dos_, kDataDir, kAreaCount, {3, 1, 3});
  EXPECT_EQ(choice.error, "");
  ASSERT_EQ(choice.areas.size(), 2u);
  EXPECT_EQ(choice.areas[0].number, 3u);
  EXPECT_EQ(choice.areas[1].record.areaName.get(), "Utilities");
}

TEST_F(AreaListingTest, RefusesAreasThatDoNotExist) {
  // The first three cases fail the range check. The last passes it with areaCount 5 and fails at
  // area 4, after three areas were chosen, so it also shows that the list is emptied.
  struct Case {
    unsigned areaCount;
    std::vector<unsigned> numbers;
    const char *error;
  } cases[] = {
      {3, {0}, "Area 0 does not exist: the board has areas 1 to 3"},
      {3, {2, 4}, "Area 4 does not exist: the board has areas 1 to 3"},
      {0, {1}, "Area 1 does not exist: the board has no areas"},
      {5, {}, "Area 4 has no record in C:\\DATA\\udstat.cvn (it holds 3)"},
  };
  for (const Case &c : cases) {
    AreaChoice choice = ChooseAreas(dos_, kDataDir, c.areaCount, c.numbers);
    EXPECT_EQ(choice.error, c.error);
    EXPECT_TRUE(choice.areas.empty());
  }
  EXPECT_TRUE(ChooseAreas(dos_, kDataDir, 0, {}).error.empty());
  // Removed only now, because the last case above needs the file with its three records.
  std::filesystem::remove(scratch_.path() / "DATA/udstat.cvn");
  EXPECT_EQ(ChooseAreas(dos_, kDataDir, 3, {}).error,
            "Cannot read the area records in C:\\DATA\\udstat.cvn");
}

TEST_F(AreaListingTest, MissingBaseAndDamagedRecordNumbers) {
  // Area 1 loses a file, yet area 2 must still be listed after it.
  std::filesystem::remove(scratch_.path() / "DATA/1.cvn");
  // Record number 0 is the header, 5 lies past the end and 1 is valid: only the last may be
  // described, but all three stay listed.
  std::string index = BytesOf(NewFileIndexRecord("HEADER.ZIP", 0)) +
                      BytesOf(NewFileIndexRecord("PAST.ZIP", 5)) +
                      BytesOf(NewFileIndexRecord("GOOD.ZIP", 1));
  scratch_.write("DATA/2.idx", index);
  const std::vector<AreaListing> areas = Listings({1, 2});
  EXPECT_NE(areas[0].ioResult, dos::kIoOk);
  EXPECT_TRUE(areas[0].files.empty());
  ASSERT_EQ(areas[1].files.size(), 3u);
  EXPECT_FALSE(areas[1].files[0].described);
  EXPECT_FALSE(areas[1].files[1].described);
  EXPECT_TRUE(areas[1].files[2].described);
  EXPECT_EQ(areas[1].files[2].info.description.get(), "Another archiver");
}

} // namespace
} // namespace cvfb::filebase::testing
