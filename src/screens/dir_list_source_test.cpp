/*
 * Checks the way from a DOS search to the list, using real files. The fixture maps drive U: to a
 * temporary host directory, so a test creates files there and reads them back through
 * ReadDirectory and names(). The field copy and the mask rule are tested directly, with no search.
 */
#include "screens/dir_list_source.h"

#include "dos/dos_test_support.h"
#include "tui/headless_backend.h"

#include <gtest/gtest.h>

namespace cvfb::screens {
namespace {

using dos::testing::TempDir;
using dos::testing::WriteHostFile;

constexpr uint8_t kListAttr = 46; // normal, hidden, system and archive files; no directories

class DirListSourceTest : public ::testing::Test {
protected:
  // Skipping here keeps a test body from running with U: mapped to an empty path.
  void SetUp() override {
    if (dir.path().empty())
      GTEST_SKIP() << "no temporary directory";
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int32_t i = 1; i <= list.entryCount(); ++i)
      out.push_back(list.fileName(i));
    return out;
  }

  // Declaration order matters: `dos` reads dir.path(), `tk` takes `backend` and `list` takes `tk`.
  TempDir dir;
  dos::Dos dos{dos::EnvironmentFromMap({{"CV_DRIVE_U", dir.path()}})};
  tui::HeadlessBackend backend;
  tui::Toolkit tk{backend};
  tui::DirList list{tk};
};

// FromDosEntry fills the entry by position, so the numbers set here differ: two swapped fields
// would fail.
TEST_F(DirListSourceTest, CopiesEveryFieldOfTheSearch) {
  dos::DirEntry e;
  e.name = "GAME.ZIP";
  e.attr = dos::kAttrArchive | dos::kAttrReadOnly;
  e.size = 123456;
  e.year = 1992;
  e.month = 3;
  e.day = 7;
  e.hour = 22;
  e.minute = 42;
  e.second = 10;
  const tui::DirListEntry t = FromDosEntry(e);
  EXPECT_EQ(t.name, e.name);
  EXPECT_EQ(t.attr, e.attr);
  EXPECT_EQ(t.size, e.size);
  EXPECT_EQ(t.year, e.year);
  EXPECT_EQ(t.month, e.month);
  EXPECT_EQ(t.day, e.day);
  EXPECT_EQ(t.hour, e.hour);
  EXPECT_EQ(t.minute, e.minute);
  EXPECT_EQ(t.second, e.second);
}

TEST_F(DirListSourceTest, ListsTheFilesInTheOrderFoundWithTheMaskAsTitle) {
  WriteHostFile(dir / "a.zip", "12345");
  WriteHostFile(dir / "b.txt", "");
  std::filesystem::create_directory(dir / "sub");
  ReadDirectory(list, dos, "U:\\*.*", kListAttr);
  EXPECT_EQ(list.title(), "U:\\*.*");
  std::vector<std::string> found;
  // The expected names come from the same search, so the test does not assume which file is found
  // first.
  for (const dos::DirEntry &e : dos.findFiles("U:\\*.*", kListAttr))
    found.push_back(e.name);
  EXPECT_EQ(names(), found);
  // Two, not three: kListAttr leaves out the directory `sub`.
  EXPECT_EQ(found.size(), 2u);
}

TEST_F(DirListSourceTest, EmptyDirectoryGivesNoFiles) {
  ReadDirectory(list, dos, "U:\\*.*", kListAttr);
  // The list supplies this row itself; the search hands it no entries.
  EXPECT_EQ(names(), (std::vector<std::string>{"No Files"}));
}

TEST_F(DirListSourceTest, BareMaskIsTakenFromTheCurrentDirectory) {
  std::filesystem::create_directory(dir / "files");
  WriteHostFile(dir / "files/x.zip", "x");
  ASSERT_TRUE(dos.changeDir("U:\\FILES"));
  ReadDirectory(list, dos, "*.*", kListAttr);
  EXPECT_EQ(list.title(), "U:\\FILES\\*.*");
  EXPECT_EQ(names(), (std::vector<std::string>{"X.ZIP"}));
}

TEST_F(DirListSourceTest, OnlyRelativeMasksTakeTheCurrentDirectory) {
  // At the root the current directory already ends in a backslash, and "*.*" must not gain a
  // second one.
  ASSERT_TRUE(dos.changeDir("U:\\"));
  struct Case {
    const char *mask, *absolute;
  } cases[] = {{"U:*.*", "U:*.*"},
               {"U:\\*.*", "U:\\*.*"},
               {"\\*.*", "\\*.*"},
               {"*.*", "U:\\*.*"},
               {"SUB\\*.*", "U:\\SUB\\*.*"}};
  for (const Case &c : cases)
    EXPECT_EQ(AbsoluteMask(dos, c.mask), c.absolute) << c.mask;
}

} // namespace
} // namespace cvfb::screens
