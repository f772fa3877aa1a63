#include "dos/host_io.h"

#include "dos/dos_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace cvfb::dos {
namespace {

using testing::TempDir;
using testing::WriteHostFile;

struct LookupCase {
  const char *name;
  std::optional<std::string> found;
};

// One listing answers every lookup as a fresh ExistingSpelling would, so a run of copies can
// look its destinations up in it without reading the directory again for each.
TEST(DirectoryNamesTest, AnswersAsTheSingleLookupDoes) {
  TempDir dir;
  for (const char *name : {"Mixed.Txt", "mixed.txt", "MIXED.TXt", "lower.idx"})
    WriteHostFile(dir / name, "");
  DirectoryNames names;
  ASSERT_TRUE(names.read(dir.path()));
  const std::vector<LookupCase> cases = {
      {"mixed.txt", "mixed.txt"},    // the exact spelling first
      {"MIXED.TXT", "MIXED.TXt"},    // else the first in byte order that differs only in case
      {"LOWER.IDX", "lower.idx"},    //
      {"missing.zip", std::nullopt}, //
  };
  for (const LookupCase &c : cases) {
    EXPECT_EQ(names.spelling(c.name), c.found) << c.name;
    EXPECT_EQ(ExistingSpelling(dir.path(), c.name), c.found) << c.name;
  }
  // A path's "." and ".." are resolved before its names are looked up.
  EXPECT_EQ(names.spelling("."), std::nullopt);
  EXPECT_EQ(names.spelling(".."), std::nullopt);
}

TEST(DirectoryNamesTest, NamesAddedAfterTheReadAreFound) {
  TempDir dir;
  WriteHostFile(dir / "b.zip", "");
  DirectoryNames names;
  ASSERT_TRUE(names.read(dir.path()));
  names.add("A.ZIP");
  names.add("B.ZIP");
  EXPECT_EQ(names.spelling("a.zip"), "A.ZIP");
  EXPECT_EQ(names.spelling("B.ZIP"), "B.ZIP");
  EXPECT_EQ(names.spelling("B.zip"), "B.ZIP");
}

TEST(DirectoryNamesTest, AnUnlistableDirectoryFindsNothing) {
  TempDir dir;
  DirectoryNames names;
  EXPECT_FALSE(names.read(dir / "no-such-directory"));
  EXPECT_EQ(names.spelling("anything"), std::nullopt);
}

} // namespace
} // namespace cvfb::dos
