/*
 * Checks both duplicate searches against the sample board of ReportBoard. FindNameDuplicates works
 * on the listings alone, while FindContentDuplicates also goes through dos_ to the host files
 * under scratch_. A test that needs another state changes those host files first and then calls
 * the search, so the order within a test matters. The read counts are checked as well as the
 * groups, because they show which files the search left unopened.
 */
#include "reports/dupes.h"

#include "dos/root_test_support.h"
#include "filebase/report_board_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace cvfb::reports::testing {

using namespace filebase;
using namespace filebase::testing;
namespace {

class DupesTest : public ReportBoard {};

TEST_F(DupesTest, NamesAcrossAreasAndWithinOneWithoutRegardToCase) {
  const std::vector<NameDuplicates> groups = FindNameDuplicates(Listings());
  ASSERT_EQ(groups.size(), 2u);
  // The group's name is in upper case, while each reference keeps the case of its own index, as
  // abc.zip does.
  EXPECT_EQ(groups[0].name, "ABC.ZIP");
  EXPECT_EQ(groups[0].files, (std::vector<FileRef>{{1, 0, "ABC.ZIP"}, {2, 0, "abc.zip"}}));
  EXPECT_EQ(groups[1].name, "TWO.DOC");
  EXPECT_EQ(groups[1].files, (std::vector<FileRef>{{2, 1, "TWO.DOC"}, {2, 3, "TWO.DOC"}}));
}

TEST_F(DupesTest, NoneInAnAreaOfDistinctNamesOrAnEmptyOne) {
  // Area 1 has names that differ; area 3 has no files.
  EXPECT_TRUE(FindNameDuplicates(Listings({1})).empty());
  EXPECT_TRUE(FindNameDuplicates(Listings({3})).empty());
  const ContentReport empty = FindContentDuplicates(dos_, Listings({3}));
  EXPECT_TRUE(empty.groups.empty());
  EXPECT_TRUE(empty.missing.empty());
  EXPECT_EQ(empty.filesRead, 0);
}

TEST_F(DupesTest, ContentsAlikeWhateverTheNamesAndOnlySameSizeFilesRead) {
  std::vector<std::pair<int64_t, int64_t>> progress;
  const ContentReport report = FindContentDuplicates(
      dos_, Listings(), [&](int64_t read, int64_t toRead) { progress.emplace_back(read, toRead); });
  ASSERT_EQ(report.groups.size(), 1u);
  const ContentDuplicates &group = report.groups[0];
  EXPECT_EQ(group.size, 5);
  EXPECT_EQ(group.crc32, 0xef262aabu);
  EXPECT_EQ(group.sha256, "beec2d2629d8d00ae0ddbdc5ae0f042448c048afbc123cf3fd463ef1c7f6aef1");
  EXPECT_EQ(group.files,
            (std::vector<FileRef>{{1, 1, "ONE.TXT"}, {2, 1, "TWO.DOC"}, {2, 3, "TWO.DOC"}}));
  // ABC.ZIP has the size but not the content; the host file of abc.zip has a size of its own.
  EXPECT_EQ(report.missing, (std::vector<FileRef>{{2, 2, "GAME.EXE"}}));
  EXPECT_TRUE(report.unreadable.empty());
  // TWO.DOC, listed twice, is read once.
  EXPECT_EQ(report.filesRead, 3);
  // Three host files of 5 bytes each: ABC.ZIP and ONE.TXT of area 1 and TWO.DOC of area 2.
  EXPECT_EQ(report.bytesRead, 15);
  // The number to read is already 3 at the first call, so it is settled before reading starts.
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{1, 3}, {2, 3}, {3, 3}}));
}

TEST_F(DupesTest, EqualCrcIsNotEnoughWithoutEqualSha256) {
  // Two different nine-byte contents with one CRC-32, 1d304e43: the last four bytes of the
  // second are chosen to give the first one's.
  scratch_.write("FILES1/ABC.ZIP", "first!!!!");
  scratch_.write("FILES1/ONE.TXT", "otherV\xfa\x08j");
  const ContentReport report = FindContentDuplicates(dos_, Listings({1}));
  EXPECT_TRUE(report.groups.empty());
  // Both files were opened, so it was their contents and not their sizes that kept them apart.
  EXPECT_EQ(report.filesRead, 2);
}

TEST_F(DupesTest, EmptyFilesAreNoDuplicatesOfEachOther) {
  scratch_.write("FILES1/ABC.ZIP", "");
  scratch_.write("FILES1/ONE.TXT", "");
  // The two files do share a size, 0, so a read count of 0 shows that they are dropped before the
  // reading.
  const ContentReport report = FindContentDuplicates(dos_, Listings({1}));
  EXPECT_TRUE(report.groups.empty());
  EXPECT_EQ(report.filesRead, 0);
}

TEST_F(DupesTest, AFileThatCannotBeReadIsNoDuplicate) {
  // Root may read a file whatever its mode, which would defeat the permissions set below. The
  // object has to live until the search is over.
  dos::testing::WithoutRootFileAccess asAnyUser;
  ASSERT_TRUE(asAnyUser.lowered()) << "root's capabilities to read any file could not be lowered";
  std::filesystem::permissions(scratch_.path() / "FILES2/TWO.DOC", std::filesystem::perms::none);
  const ContentReport report = FindContentDuplicates(dos_, Listings());
  // With TWO.DOC out, ABC.ZIP and ONE.TXT still share a size but not their contents.
  EXPECT_TRUE(report.groups.empty());
  // One host file that fails is reported for both of its listings.
  EXPECT_EQ(report.unreadable, (std::vector<FileRef>{{2, 1, "TWO.DOC"}, {2, 3, "TWO.DOC"}}));
}

TEST_F(DupesTest, AnAreaWhoseDirectoryIsGoneListsItsFilesAsMissing) {
  std::filesystem::remove_all(scratch_.path() / "FILES1");
  const ContentReport report = FindContentDuplicates(dos_, Listings({1, 3}));
  EXPECT_EQ(report.missing, (std::vector<FileRef>{{1, 0, "ABC.ZIP"}, {1, 1, "ONE.TXT"}}));
  EXPECT_TRUE(report.groups.empty());
}

} // namespace
} // namespace cvfb::reports::testing
