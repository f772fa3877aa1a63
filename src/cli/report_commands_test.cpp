// The report commands run as the built program on the sample board.
#include "dos/scratch_dir.h"
#include "filebase/records.h"
#include "tools/sample_board.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>

namespace cvfb::cli {
namespace {

namespace fs = std::filesystem;

// Runs the built cvfbedit through the shell against a sample board made afresh in a scratch
// directory for each test, and checks exit codes and standard output. SetUp finds the program and
// makes the board, Run starts a command, and SetFirstDescription and Snapshot alter and record the
// board's files. If SetUp skips or fails, the test body does not run, so the tests can rely on
// program_ and data_ being set.
class ReportCommandsTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char *build = std::getenv("CV_BUILD_DIR");
    if (build == nullptr || !fs::exists(fs::path(build) / "cvfbedit"))
      GTEST_SKIP() << "CV_BUILD_DIR does not hold the built cvfbedit";
    program_ = (fs::path(build) / "cvfbedit").string();
    std::string error;
    ASSERT_TRUE(bbsdata::MakeSampleBoard(scratch_.str(), false, error)) << error;
    data_ = scratch_.path() / "c/BBS/DATA";
  }

  // Runs the program with the sample board's environment; its stdout and exit code.
  std::pair<std::string, int> Run(const std::string &args) {
    std::string command;
    for (const auto &[name, value] : bbsdata::SampleBoardEnvironment(scratch_.str()))
      command += name + "='" + value + "' ";
    // The arguments go to the shell as they are, so a test must quote wildcards itself, as in
    // '*.zip'. Standard error is discarded, and messages sent there cannot be matched in the
    // result.
    command += program_ + " " + args + " 2>/dev/null";
    FILE *pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
      out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // A program ended by a signal has no exit code; -1 keeps that apart from the codes the tests
    // expect.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  // Description record 1 of area 1 with `description`.
  void SetFirstDescription(const std::string &description) {
    const fs::path cvn = data_ / "1.cvn";
    std::string bytes = scratch_.read(fs::relative(cvn, scratch_.path()).string());
    filebase::FileInfoRecord info;
    // Records are counted from 0, so record 1 starts one record size into the file, which must
    // hold at least two records. The same number of bytes is put back, leaving the other records
    // where they were.
    std::memcpy(&info, bytes.data() + sizeof info, sizeof info);
    info.description.set(description);
    bytes.replace(sizeof info, sizeof info, bbsdata::BytesOf(info));
    scratch_.write(fs::relative(cvn, scratch_.path()).string(), bytes);
  }

  // Maps each file's relative path to its bytes and its modification time; the time also shows a
  // file rewritten with the same contents. Only the tree under "c" is walked, so files a test puts
  // in the scratch root, such as list.html, do not count as changes.
  std::map<std::string, std::pair<std::string, fs::file_time_type>> Snapshot() const {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const auto &entry : fs::recursive_directory_iterator(scratch_.path() / "c"))
      if (entry.is_regular_file()) {
        const std::string relative = fs::relative(entry.path(), scratch_.path()).string();
        files[relative] = {scratch_.read(relative), entry.last_write_time()};
      }
    return files;
  }

  bbsdata::ScratchDir scratch_;
  std::string program_;
  fs::path data_;
};

TEST_F(ReportCommandsTest, DupesExitsOneWhenANameIsListedTwice) {
  EXPECT_EQ(Run("dupes").second, 0);
  std::string index = scratch_.read("c/BBS/DATA/1.idx");
  // Appending a copy of the first index record lists that name twice. The clean run before it
  // shows that exit code 1 comes from this change.
  scratch_.write("c/BBS/DATA/1.idx", index + index.substr(0, sizeof(filebase::FileIndexRecord)));
  const auto [out, code] = Run("--json dupes 1");
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("\"byName\""), std::string::npos);
  EXPECT_NE(out.find("DISKTOOL.ZIP"), std::string::npos);
}

TEST_F(ReportCommandsTest, FindByMaskAndWords) {
  const auto [out, code] = Run("find '*.zip' --text 'SURFACE scan'");
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("DISKTOOL.ZIP"), std::string::npos);
  // The line break matters: "1 file\n" cannot match "11 files\n", so this proves that exactly one
  // file was found.
  EXPECT_NE(out.find("1 file\n"), std::string::npos);
}

TEST_F(ReportCommandsTest, HtmlShowsMarkupAndBoxDrawingAsText) {
  if (std::system("python3 -c 'import html.parser' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3 with html.parser is not installed";
  // The byte CD is the double horizontal line in code page 437, expected as U+2550 in the page.
  // The space after it also ends the hex escape.
  SetFirstDescription("\xCD <script>alert(1)</script> & co");
  // Taken after the description is changed, so the later comparison covers just what the three
  // report commands do to the board.
  const auto before = Snapshot();
  const std::string page = (scratch_.path() / "list.html").string();
  ASSERT_EQ(Run("export --all --format html --output '" + page + "'").second, 0);
  EXPECT_EQ(Run("export --all --format json").second, 0);
  EXPECT_EQ(Run("dupes --content").second, 0);
  EXPECT_EQ(Snapshot(), before);

  // The page's text as a parser sees it, and whether any script element was found.
  const std::string script = "import html.parser, sys\n"
                             "class P(html.parser.HTMLParser):\n"
                             "  texts, scripts = [], 0\n"
                             "  def handle_starttag(self, tag, attrs):\n"
                             "    if tag == 'script': P.scripts += 1\n"
                             "  def handle_data(self, data): P.texts.append(data)\n"
                             "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
                             "print(P.scripts); print('\\n'.join(P.texts))\n";
  scratch_.write("parse.py", script);
  FILE *pipe = ::popen(
      ("python3 '" + (scratch_.path() / "parse.py").string() + "' '" + page + "'").c_str(), "r");
  std::string out;
  std::array<char, 4096> buffer;
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    out.append(buffer.data(), n);
  ASSERT_EQ(::pclose(pipe), 0);
  // The script prints its count of script elements first, so "0\n" means the markup in the
  // description did not become an element. The parser turns character references back into
  // characters, so the next check sees the description as a reader would.
  EXPECT_EQ(out.substr(0, 2), "0\n");
  EXPECT_NE(out.find("\u2550 <script>alert(1)</script> & co"), std::string::npos);
}

} // namespace
} // namespace cvfb::cli
