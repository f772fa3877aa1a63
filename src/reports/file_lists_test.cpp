/*
 * Compares the rendered lists with texts written out in full, for a sample board of three areas:
 * two with files and one empty. The same listings go through the plain text, JSON and HTML
 * renderers, so the expected constants describe one set of records in three forms and have to
 * change together. Some tests first rewrite or remove board files under scratch_ and then call
 * Listings, which has to come after the change to see it. The last two check effects on the host:
 * that reports leave the board alone and that WriteListFile replaces a list whole.
 */
#include "reports/file_lists.h"

#include "filebase/report_board_test_support.h"
#include "reports/dupes.h"
#include "reports/find_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace cvfb::reports::testing {

using namespace filebase;
using namespace filebase::testing;
namespace {

class FileListsTest : public ReportBoard {};

// The size ends at column 23, which is 12 + 1 + 10, and extended lines start after 35 spaces. The
// blank second line is kept because a third follows; the blank ones after that are dropped. 0x82
// is the code page 437 byte as stored, not UTF-8.
constexpr const char *kUtilitiesList =
    "ABC.ZIP               5 01/02/1993 Archiver <script>alert(1)</script> & co\r\n"
    "                                   Line one\r\n"
    "\r\n"
    "                                   Line three\r\n"
    "ONE.TXT               5 03/07/1992 Caf\x82 menu\r\n";

// GAME.EXE shows that a seven-digit size is still aligned at the right. TWO.DOC has two index
// entries with descriptions of their own, so it is listed twice.
constexpr const char *kGamesList = "abc.zip               8 12/31/1999 Another archiver\r\n"
                                   "TWO.DOC               5 10/09/2001 \xC9\xCD\xBB Boxed\r\n"
                                   "GAME.EXE        1234567 01/01/2000 A game\r\n"
                                   "                                   Needs VGA\r\n"
                                   "TWO.DOC               5 10/09/2001 Listed again\r\n";

TEST_F(FileListsTest, FilesListOfOneAreaAsStored) {
  const std::vector<AreaListing> areas = Listings();
  EXPECT_EQ(RenderFilesList(areas[0]), kUtilitiesList);
  EXPECT_EQ(RenderFilesList(areas[1]), kGamesList);
  // The message "No files." belongs to the list of all areas; the list of one empty area has no
  // bytes at all.
  EXPECT_EQ(RenderFilesList(areas[2]), "");
}

// The bytes add up as 5 + 5 + 8 + 5 + 1234567 + 5 = 1234595, with TWO.DOC counted for both of its
// listings. Each area ends with a blank line, the last one too, which sets the total apart.
TEST_F(FileListsTest, AllListWithAreaHeadersAndTotal) {
  const std::string expected = std::string("Area 1: Utilities\r\n"
                                           "-----------------\r\n") +
                               kUtilitiesList +
                               "\r\n"
                               "Area 2: Games\r\n"
                               "-------------\r\n" +
                               kGamesList +
                               "\r\n"
                               "Area 3: Empty\r\n"
                               "-------------\r\n"
                               "No files.\r\n"
                               "\r\n"
                               "Total: 6 files, 1234595 bytes in 3 areas\r\n";
  EXPECT_EQ(RenderAllList(Listings()), expected);
}

TEST_F(FileListsTest, AnUnreadableBaseIsSaidSoAndTheRestListed) {
  // Without its index the base of area 1 cannot be read. The area keeps its header and still
  // counts among the 2 areas, but adds no files or bytes.
  std::filesystem::remove(scratch_.path() / "DATA/1.idx");
  EXPECT_EQ(RenderAllList(Listings({1, 3})), "Area 1: Utilities\r\n"
                                             "-----------------\r\n"
                                             "The file base of this area could not be read.\r\n"
                                             "\r\n"
                                             "Area 3: Empty\r\n"
                                             "-------------\r\n"
                                             "No files.\r\n"
                                             "\r\n"
                                             "Total: 0 files, 0 bytes in 2 areas\r\n");
}

// Every field of a file whose record is otherwise empty, the texts in UTF-8.
std::string FileJson(int recordNumber, const char *name, int infoRecordNo, const char *description,
                     const char *date, int size, const char *extended = R"("", "", "", "", "")") {
  // The texts are pasted in unescaped, so an argument with a quote or a backslash would have to
  // arrive as JSON already. `extended` is the inside of the array, with its five elements quoted.
  return std::string(R"({"recordNumber": )") + std::to_string(recordNumber) + R"(, "fileName": ")" +
         name + R"(", "infoRecordNo": )" + std::to_string(infoRecordNo) + R"(, "description": ")" +
         description + R"(", "uploaderName": "John Smith", "uploaderNumber": 1, "uploadDate": ")" +
         date + R"(", "fileSize": )" + std::to_string(size) + R"(, "extendedLines": [)" + extended +
         R"(], "reservedText1": "", "reservedValue": 0, "reservedText2": "", "reservedByte": 0})";
}

TEST_F(FileListsTest, JsonOfEveryAreaAndFileInUtf8) {
  // Spacing is free here because both sides are parsed before they are compared. The backslashes
  // of filePath are doubled as JSON needs them, and raw literals keep them so.
  const std::string expected =
      R"({"areas": [)"
      R"({"area": 1, "areaName": "Utilities", "filePath": "C:\\FILES1\\", "fileCount": 2,)"
      R"( "totalKilobytes": 2, "readable": true, "files": [)" +
      FileJson(1, "ABC.ZIP", 1, "Archiver <script>alert(1)</script> & co", "01/02/1993", 5,
               R"("Line one", "", "Line three", "", "")") +
      ", " + FileJson(2, "ONE.TXT", 2, "Caf\u00E9 menu", "03/07/1992", 5) +
      R"(]}, {"area": 2, "areaName": "Games", "filePath": "C:\\FILES2\\", "fileCount": 4,)"
      R"( "totalKilobytes": 4, "readable": true, "files": [)" +
      FileJson(1, "abc.zip", 1, "Another archiver", "12/31/1999", 8) + ", " +
      FileJson(2, "TWO.DOC", 2, "\u2554\u2550\u2557 Boxed", "10/09/2001", 5) + ", " +
      FileJson(3, "GAME.EXE", 3, "A game", "01/01/2000", 1234567,
               R"("Needs VGA", "", "", "", "")") +
      ", " + FileJson(4, "TWO.DOC", 4, "Listed again", "10/09/2001", 5) +
      R"(]}, {"area": 3, "areaName": "Empty", "filePath": "C:\\FILES3\\", "fileCount": 0,)"
      R"( "totalKilobytes": 0, "readable": true, "files": []}],)"
      R"( "totalFiles": 6, "totalBytes": 1234595})";
  const std::string list = RenderJsonList(Listings());
  // ordered_json keeps the keys in the order of the text, so a field written out of its place
  // fails here too.
  EXPECT_EQ(nlohmann::ordered_json::parse(list), nlohmann::ordered_json::parse(expected));
  // Indented as every document is, each file on a line of its own.
  EXPECT_EQ(list.rfind("{\n  \"areas\": [\n    {\n      \"area\": 1,\n      \"areaName\"", 0), 0u)
      << list;
  EXPECT_NE(
      list.find("\n        {\"recordNumber\": 2, \"fileName\": \"ONE.TXT\", \"infoRecordNo\": "
                "2, \"description\": \"Caf\u00E9 menu\", "),
      std::string::npos)
      << list;
  EXPECT_EQ(list.back(), '\n');
}

TEST_F(FileListsTest, JsonOfAFileWithoutItsDescriptionRecord) {
  // The index entry points to description record 9, which area 3 does not have, so the file is
  // listed as not described.
  scratch_.write("DATA/3.idx", BytesOf(NewFileIndexRecord("LOST.ZIP", 9)));
  const auto json = nlohmann::json::parse(RenderJsonList(Listings({3})));
  // Comparing the whole object also proves that no description field is written beside the null.
  EXPECT_EQ(
      json["areas"][0]["files"][0],
      nlohmann::json::parse(
          R"({"recordNumber": 1, "fileName": "LOST.ZIP", "infoRecordNo": 9, "descriptionRecord": null})"));
}

// Compared byte for byte, so a change to the style or head in the renderer has to be made here as
// well. The blank extended line of ABC.ZIP shows as two breaks in a row, and the accented and box
// characters are UTF-8.
constexpr const char *kHtmlPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>File list</title>
<style>
body { font-family: sans-serif; margin: 1em 2em; }
table { border-collapse: collapse; margin-bottom: 2em; }
th, td { border: 1px solid #999; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
td.size { text-align: right; }
td.name, td.desc { font-family: monospace; white-space: pre-wrap; }
</style>
</head>
<body>
<h1>File list</h1>
<ul class="areas">
<li><a href="#area-1">Area 1: Utilities</a> (2 files)</li>
<li><a href="#area-2">Area 2: Games</a> (4 files)</li>
<li><a href="#area-3">Area 3: Empty</a> (0 files)</li>
</ul>
<h2 id="area-1">Area 1: Utilities</h2>
<table>
<thead><tr><th>Name</th><th>Size</th><th>Date</th><th>Description</th></tr></thead>
<tbody>
<tr><td class="name">ABC.ZIP</td><td class="size">5</td><td>01/02/1993</td><td class="desc">Archiver &lt;script&gt;alert(1)&lt;/script&gt; &amp; co<br>Line one<br><br>Line three</td></tr>
<tr><td class="name">ONE.TXT</td><td class="size">5</td><td>03/07/1992</td><td class="desc">Café menu</td></tr>
</tbody>
</table>
<h2 id="area-2">Area 2: Games</h2>
<table>
<thead><tr><th>Name</th><th>Size</th><th>Date</th><th>Description</th></tr></thead>
<tbody>
<tr><td class="name">abc.zip</td><td class="size">8</td><td>12/31/1999</td><td class="desc">Another archiver</td></tr>
<tr><td class="name">TWO.DOC</td><td class="size">5</td><td>10/09/2001</td><td class="desc">╔═╗ Boxed</td></tr>
<tr><td class="name">GAME.EXE</td><td class="size">1234567</td><td>01/01/2000</td><td class="desc">A game<br>Needs VGA</td></tr>
<tr><td class="name">TWO.DOC</td><td class="size">5</td><td>10/09/2001</td><td class="desc">Listed again</td></tr>
</tbody>
</table>
<h2 id="area-3">Area 3: Empty</h2>
<p>No files.</p>
<p>Total: 6 files, 1234595 bytes in 3 areas</p>
</body>
</html>
)";

TEST_F(FileListsTest, HtmlPageWithIndexAndEscapedTexts) {
  EXPECT_EQ(RenderHtmlList(Listings()), kHtmlPage);
}

TEST_F(FileListsTest, HtmlEscapesEveryRecordText) {
  // Holds all five characters that Html escapes: both angle brackets, the ampersand and the two
  // kinds of quote.
  bbsdata::AreaRecord record = AreaRecordOf("<b>\"Q&A\" 'area'</b>", "C:\\FILES3\\", 1, 1);
  // Keeps the first two area records and puts the new one behind them, which makes it area 3.
  scratch_.write("DATA/udstat.cvn",
                 scratch_.read("DATA/udstat.cvn").substr(0, 2 * sizeof record) + BytesOf(record));
  // Markup in the file name, the date and an extended line, since each goes through its own call
  // of Html.
  WriteBase(3, {{"<I>.ZIP", Described(1, "<u>", "a", {"<img src=x>"})}});
  const std::string page = RenderHtmlList(Listings({3}));
  EXPECT_NE(page.find("Area 3: &lt;b&gt;&quot;Q&amp;A&quot; &#39;area&#39;&lt;/b&gt;"),
            std::string::npos);
  EXPECT_NE(page.find("<td class=\"name\">&lt;I&gt;.ZIP</td>"), std::string::npos);
  // A cell without a class is the date's.
  EXPECT_NE(page.find("<td>&lt;u&gt;</td>"), std::string::npos);
  EXPECT_NE(page.find("<br>&lt;img src=x&gt;</td>"), std::string::npos);
  // The escaped forms were found above; these two make sure that no unescaped copy stands
  // elsewhere on the page.
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
}

TEST_F(FileListsTest, NoReportWritesToTheBoard) {
  // Taken before the reports run, to be compared with the state after them.
  const auto before = Snapshot();
  // Read permission is all that the files keep, so a report that needed to open one for writing
  // could fail as well as change the snapshot.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(scratch_.path()))
    if (entry.is_regular_file())
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::group_read);
  const std::vector<AreaListing> areas = Listings();
  // Makes sure that the listings were still read after the change of permissions, and guards the
  // calls below from passing on empty input.
  ASSERT_EQ(areas[1].files.size(), 4u);
  // Results that are not empty show that the searches did their work, and did not leave the board
  // unchanged by doing nothing.
  EXPECT_FALSE(FindNameDuplicates(areas).empty());
  EXPECT_FALSE(FindContentDuplicates(dos_, areas).groups.empty());
  EXPECT_FALSE(FindFiles(areas, {{"*.*"}, {"game"}}).empty());
  // The texts are dropped on purpose; what counts here is the state of the board afterwards.
  RenderAllList(areas);
  RenderJsonList(areas);
  RenderHtmlList(areas);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(FileListsTest, WriteListFileReplacesWholeAndLeavesNoTemporary) {
  const std::string path = (scratch_.path() / "out" / "list.txt").string();
  std::filesystem::create_directories(scratch_.path() / "out");
  std::string error;
  // The first call creates the list, the second replaces an existing one; these take different
  // paths when the file's access is chosen.
  ASSERT_TRUE(WriteListFile(path, "old", error)) << error;
  ASSERT_TRUE(WriteListFile(path, "new list", error)) << error;
  EXPECT_EQ(scratch_.read("out/list.txt"), "new list");
  // One entry in the directory is the list itself, so neither call left its temporary behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.path() / "out"),
                          std::filesystem::directory_iterator()),
            1);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The owner must be able to read the finished list.
  EXPECT_TRUE(st.st_mode & S_IRUSR);

  // The directory does not exist, so the temporary cannot be created. The reason comes back in
  // `error`, and the directory is not made on the way.
  EXPECT_FALSE(WriteListFile((scratch_.path() / "none" / "list.txt").string(), "x", error));
  EXPECT_NE(error.find("Cannot create a file beside"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "none"));
}

} // namespace
} // namespace cvfb::reports::testing
