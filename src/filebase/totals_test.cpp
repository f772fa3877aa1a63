#include "filebase/totals.h"

#include "dos/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace cvfb::filebase {
namespace {

namespace fs = std::filesystem;

class FileSizeLookupTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    fs::create_directories(area());
    write("UPPER.ZIP", 3);
    write("lower.zip", 4);
    write("MIXED.ZIP", 1);
    write("mixed.zip", 2);
    write("bOTH.ZIP", 6); // no upper-case spelling: the first in byte order, Both.zip, counts
    write("Both.zip", 5);
    write("LONGNAME1.ZIP", 7);
    fs::create_symlink(area() / "UPPER.ZIP", area() / "LINK.ZIP");
    fs::create_directory(area() / "SUBDIR.ZIP");
    std::ofstream(area() / "BIG.ZIP").close();
    fs::resize_file(area() / "BIG.ZIP", 3'000'000'000); // sparse: more than 32 bits report
  }

  fs::path area() const { return scratch_.path() / "AREA"; }
  void write(const std::string &name, std::size_t bytes) {
    std::ofstream(area() / name, std::ios::binary) << std::string(bytes, 'x');
  }

  bbsdata::ScratchDir scratch_;
  const dos::Dos dos_{dos::EnvironmentFromMap({{"CV_DRIVE_C", scratch_.str()}})};
};

// Whether a name is answered by its own look-up or from the listing a miss made, the answer is
// the listing's: the upper-case spelling first, links and directories no files, names that are
// no DOS names never found, sizes past 32 bits as -1.
TEST_F(FileSizeLookupTest, GivesTheSizesOfTheListing) {
  DirectorySizes listing;
  ASSERT_TRUE(listing.read(dos_, "C:\\AREA\\"));
  const std::vector<std::string> names = {"UPPER.ZIP", "upper.zip",     "LOWER.ZIP",  "Mixed.Zip",
                                          "BOTH.ZIP",  "LINK.ZIP",      "SUBDIR.ZIP", "BIG.ZIP",
                                          "GONE.ZIP",  "LONGNAME1.ZIP", "A/B.ZIP",    ""};
  for (const std::string &name : names) {
    for (const bool listedFirst : {false, true}) {
      FileSizeLookup lookup;
      ASSERT_TRUE(lookup.open(dos_, "C:\\AREA\\"));
      if (listedFirst)
        lookup.find("GONE.ZIP"); // a miss: every later answer comes from the listing
      EXPECT_EQ(lookup.find(name), listing.find(name)) << name << " listed first " << listedFirst;
      EXPECT_FALSE(lookup.failed());
    }
  }
  EXPECT_EQ(listing.find("Mixed.Zip"), 1);
  EXPECT_EQ(listing.find("BOTH.ZIP"), 5);
  EXPECT_EQ(listing.find("LOWER.ZIP"), 4);
  EXPECT_EQ(listing.find("BIG.ZIP"), -1);
}

// Measured on the second thread, each name's size is at its place in the list, those asked
// after a miss answered from the listing it made.
TEST_F(FileSizeLookupTest, SizesAheadAreThoseOfTheLookupInTheOrderOfTheNames) {
  DirectorySizes listing;
  ASSERT_TRUE(listing.read(dos_, "C:\\AREA\\"));
  const std::vector<std::string> names = {"UPPER.ZIP", "MIXED.ZIP", "lower.zip", "GONE.ZIP",
                                          "BOTH.ZIP",  "LINK.ZIP",  "UPPER.ZIP"};
  FileSizeLookup lookup;
  ASSERT_TRUE(lookup.open(dos_, "C:\\AREA\\"));
  SizesAhead ahead(lookup, names);
  const std::vector<std::optional<int32_t>> &sizes = ahead.sizes();
  ASSERT_EQ(sizes.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(sizes[i], listing.find(names[i])) << names[i];
  EXPECT_EQ(&ahead.sizes(), &sizes) << "measured once";
}

TEST_F(FileSizeLookupTest, ADirectoryGoneOrNeverThereIsAFailure) {
  FileSizeLookup never;
  EXPECT_FALSE(never.open(dos_, "C:\\NOWHERE\\"));
  EXPECT_FALSE(never.list(dos_, "C:\\NOWHERE\\"));

  fs::create_directory(scratch_.path() / "EMPTY");
  FileSizeLookup lookup;
  ASSERT_TRUE(lookup.open(dos_, "C:\\EMPTY\\"));
  fs::remove(scratch_.path() / "EMPTY");
  EXPECT_EQ(lookup.find("A.ZIP"), std::nullopt);
  EXPECT_TRUE(lookup.failed()) << "the listing the miss needed could not be made";
}

} // namespace
} // namespace cvfb::filebase
