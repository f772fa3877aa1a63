/*
 * Runs whole command lines in-process through RunCommandLine against a sample board in a scratch
 * directory, and checks exit code, both output streams and the bytes of the base file. The fixture
 * leaves one real ZIP and one plain text file in area 2's directory, not yet registered, so a test
 * must run `add` before `describe` finds anything to do. Comparing the base before and after a run
 * shows whether it wrote.
 */
#include "cli/command_line.h"

#include "archive/archive_test_support.h"
#include "dos/scratch_dir.h"
#include "tools/sample_board.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace cvfb::cli {
namespace {

using archive::testing::ArchiveFormat;
using archive::testing::WriteArchive;

// The sample board's area 2, whose base is empty, with archives of our own in its directory.
class DescribeCommandTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(bbsdata::MakeSampleBoard(scratch_.str(), false, error)) << error;
    for (const auto &[name, value] : bbsdata::SampleBoardEnvironment(scratch_.str()))
      setenv(name.c_str(), value.c_str(), 1);
    // Eight lines follow the first one, nine in all. The tests expect 3 dropped, which leaves 6
    // kept.
    std::string diz;
    for (int i = 1; i <= 8; ++i)
      diz += "Line " + std::to_string(i) + "\r\n";
    putArea("GOOD.ZIP", zip("First line of GOOD\r\n" + diz));
    putArea("TEXT.ZIP", "plain text, no archive");
  }

  static std::string zip(const std::string &diz) {
    return WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", diz}, {"TOOL.EXE", "MZ"}});
  }
  void putArea(const std::string &name, const std::string &bytes) {
    scratch_.write("c/BBS/FILES/EMPTY/" + name, bytes);
  }
  std::string base() const { return scratch_.read("c/BBS/DATA/2.cvn"); }

  struct Result {
    int code;
    std::string out, err;
  };
  Result run(std::vector<std::string> args) {
    args.insert(args.begin(), "cvfbedit");
    // Progress output is switched off so that the captured streams hold only the command's own
    // text; one test requires stderr to be empty.
    args.insert(args.begin() + 1, "--progress=never");
    // The pointers refer into the strings of `args`, so `args` must not change from here until the
    // command returns.
    std::vector<const char *> argv;
    for (const std::string &arg : args)
      argv.push_back(arg.c_str());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = RunCommandLine(static_cast<int>(argv.size()), argv.data());
    const std::string out = ::testing::internal::GetCapturedStdout();
    return {code, out, ::testing::internal::GetCapturedStderr()};
  }

  bbsdata::ScratchDir scratch_;
};

TEST_F(DescribeCommandTest, DescribesTheNewFilesAndTellsWhichAreNoArchives) {
  // Without file names, `add` registers the files already lying in the area's directory.
  ASSERT_EQ(run({"add", "2"}).code, 0);
  // Taken after the add, so that a later difference can only come from `describe`.
  const std::string registered = base();

  const Result dry = run({"--json", "--dry-run", "describe", "2"});
  EXPECT_EQ(dry.code, 0) << "a plain file among the uploads is an outcome, not a failure";
  const nlohmann::json doc = nlohmann::json::parse(dry.out);
  EXPECT_EQ(doc["described"], 1);
  EXPECT_EQ(doc["failed"], 0);
  EXPECT_EQ(doc["files"][1]["failed"], false);
  EXPECT_EQ(doc["files"][0]["lines"][0], "First line of GOOD");
  EXPECT_EQ(doc["files"][0]["linesDropped"], 3);
  EXPECT_EQ(doc["files"][1]["outcome"], "not an archive");
  EXPECT_EQ(base(), registered) << "a dry run writes nothing";

  const Result done = run({"describe", "2"});
  EXPECT_EQ(done.code, 0);
  EXPECT_NE(done.out.find("GOOD.ZIP     described (3 lines dropped): First line of GOOD"),
            std::string::npos)
      << done.out;
  EXPECT_NE(done.out.find("TEXT.ZIP     not an archive"), std::string::npos) << done.out;
  EXPECT_NE(done.out.find("1 file described, 0 could not be read"), std::string::npos) << done.out;
  EXPECT_EQ(done.err, "");
  EXPECT_NE(base(), registered);

  // The lower-case name still matches GOOD.ZIP. Its description is no longer "None.", so the file
  // is left alone, and that is not a failure.
  const Result again = run({"describe", "2", "good.zip"});
  EXPECT_EQ(again.code, 0);
  EXPECT_NE(again.out.find("has a description"), std::string::npos) << again.out;
  // --force takes a description that is already there again; the last call shows that an unmatched
  // name alone gives exit code 1.
  EXPECT_EQ(run({"describe", "2", "g*.zip", "--force"}).code, 0);
  EXPECT_EQ(run({"describe", "2", "NOSUCH.ZIP"}).code, 1);
}

TEST_F(DescribeCommandTest, AddDescribeFillsTheNewFilesDescriptions) {
  scratch_.write("src/NEW.ZIP", zip("Brand new upload\r\n"));
  scratch_.write("src/README.TXT", "a plain text file among the uploads");

  // Only the two named files are added and described. GOOD.ZIP and TEXT.ZIP from the fixture stay
  // out, so index 0 is NEW.ZIP and index 1 is README.TXT.
  const Result added = run({"--json", "add", "2", scratch_.str() + "/src/NEW.ZIP",
                            scratch_.str() + "/src/README.TXT", "--describe"});

  EXPECT_EQ(added.code, 0) << "the add succeeded; the text file is no archive: " << added.err;
  EXPECT_EQ(added.err, "");
  const nlohmann::json doc = nlohmann::json::parse(added.out);
  EXPECT_EQ(doc["added"], 2);
  EXPECT_EQ(doc["describe"]["described"], 1);
  EXPECT_EQ(doc["describe"]["failed"], 0);
  EXPECT_EQ(doc["describe"]["files"][1]["outcome"], "not an archive");
  EXPECT_EQ(doc["describe"]["files"][0]["lines"][0], "Brand new upload");
  EXPECT_NE(base().find("Brand new upload"), std::string::npos);
}

} // namespace
} // namespace cvfb::cli
