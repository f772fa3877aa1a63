// An uploader plants links in an area directory, pointing at a file only the runner may read
// (a root-only backup whose FILE_ID.DIZ holds a password). No command registers, reads, hashes,
// describes or exports what a link points at; check reports the link as a link; a PATH that is
// a link is copied only when --follow-links asks for it.
#include "run_program.h"

#include "archive/archive_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>

namespace cvfb::clitest {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char *kSecret = "db password: hunter2";

class LinksTest : public SampleBoardTest {
protected:
  void SetUp() override {
    SampleBoardTest::SetUp();
    // The secret: a root-only directory outside the board, with an archive that describes
    // itself, and the same bytes once more as a file the board lists (so that a hash of the
    // link's target would show as a duplicate of it).
    secretDir_ = dir_ + "/root-only";
    fs::create_directories(secretDir_);
    ::chmod(secretDir_.c_str(), 0700);
    secret_ = archive::testing::WriteArchive(archive::testing::ArchiveFormat::kZip,
                                             {{"FILE_ID.DIZ", std::string(kSecret) + "\r\n"}});
    write(secretDir_ + "/backup.zip", secret_);
    ::chmod((secretDir_ + "/backup.zip").c_str(), 0600);
    write(host("BBS/FILES/PROGRAM/COPY.ZIP"), secret_);
    ASSERT_EQ(cvfbedit({"add", "3"}).exitCode, 0) << "COPY.ZIP registered in place";
    // A link the base lists (a file replaced by a link after it was registered) and one it
    // does not.
    write(host("BBS/FILES/UTIL/LISTED.ZIP"), "a plain upload");
    ASSERT_EQ(cvfbedit({"add", "1"}).exitCode, 0);
    fs::remove(host("BBS/FILES/UTIL/LISTED.ZIP"));
    fs::create_symlink(secretDir_ + "/backup.zip", host("BBS/FILES/UTIL/LISTED.ZIP"));
    fs::create_symlink(secretDir_ + "/backup.zip", host("BBS/FILES/UTIL/FREE.ZIP"));
  }

  static void write(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  // No output of a run holds the secret or names FREE.ZIP as a file of the base.
  void expectNothingLeaks(const ProgramRun &run, const std::string &what) const {
    EXPECT_EQ(run.out.find("hunter2"), std::string::npos) << what << ":\n" << run.out;
    EXPECT_EQ(run.err.find("hunter2"), std::string::npos) << what << ":\n" << run.err;
  }

  std::string secretDir_;
  std::string secret_;
};

TEST_F(LinksTest, NoCommandRegistersReadsHashesDescribesOrExportsWhatALinkPointsAt) {
  struct Step {
    std::vector<std::string> args;
  };
  const std::vector<Step> steps = {
      {{"add", "1"}},
      {{"repair", "1", "--adopt"}},
      {{"describe", "1", "--force"}},
      {{"describe", "1", "LISTED.ZIP"}},
      {{"pack", "1"}},
      {{"dupes", "--all", "--content"}},
      {{"--json", "dupes", "--all", "--content"}},
      {{"export", "--all", "--format", "files"}},
      {{"export", "--all", "--format", "all"}},
      {{"export", "--all", "--format", "json"}},
      {{"export", "--all", "--format", "html"}},
      {{"list", "1"}},
      {{"find", "*.ZIP"}},
  };
  for (const Step &step : steps) {
    const ProgramRun run = cvfbedit(step.args);
    std::string what;
    for (const std::string &a : step.args) {
      what += a + " ";
    }
    EXPECT_LT(run.exitCode, 4) << what << run.err;
    expectNothingLeaks(run, what);
    EXPECT_EQ(run.out.find("file-adopted"), std::string::npos) << what << ":\n" << run.out;
    if (step.args[0] != "repair") { // which reports the link it leaves
      EXPECT_EQ(run.out.find("FREE.ZIP"), std::string::npos) << what << ":\n" << run.out;
    }
  }
  // Neither link was registered or given a size, and the listed one's description is not the
  // secret's.
  const ProgramRun list = cvfbedit({"--json", "list", "1"});
  const Json listed = Json::parse(list.out);
  for (const Json &file : listed["files"]) {
    EXPECT_NE(file["fileName"], "FREE.ZIP");
  }
  const ProgramRun dupes = cvfbedit({"--json", "dupes", "--all", "--content"});
  EXPECT_EQ(dupes.out.find("LISTED.ZIP"), std::string::npos) << "a link is never hashed:\n"
                                                             << dupes.out;
}

TEST_F(LinksTest, CheckReportsALinkAsALink) {
  const ProgramRun run = cvfbedit({"--json", "check", "1"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const Json doc = Json::parse(run.out);
  std::map<std::string, std::string> kinds;
  for (const Json &area : doc["areas"]) {
    for (const Json &finding : area["findings"]) {
      kinds[finding["fileName"].get<std::string>()] = finding["kind"].get<std::string>();
    }
  }
  EXPECT_EQ(kinds["FREE.ZIP"], "file-is-link") << run.out;
  EXPECT_EQ(kinds["LISTED.ZIP"], "file-is-link") << run.out;
}

TEST_F(LinksTest, APathThatIsALinkIsCopiedOnlyWhenLinksAreFollowed) {
  const std::string link = dir_ + "/c/UPLOADS/GIFT.ZIP";
  fs::create_symlink(secretDir_ + "/backup.zip", link);
  const ProgramRun refused = cvfbedit({"add", "2", link});
  EXPECT_EQ(refused.exitCode, 1) << refused.err;
  EXPECT_NE(refused.err.find("a symbolic link, not followed"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(host("BBS/FILES/EMPTY/GIFT.ZIP")));

  const ProgramRun followed = cvfbedit({"add", "2", link, "--follow-links"});
  EXPECT_EQ(followed.exitCode, 0) << followed.err;
  EXPECT_EQ(ReadFile(host("BBS/FILES/EMPTY/GIFT.ZIP")), secret_);
  EXPECT_FALSE(fs::is_symlink(host("BBS/FILES/EMPTY/GIFT.ZIP"))) << "the copy is a file";
}

// A file of the base replaced by a link to a damaged archive, and an upload that is such a
// link: check --archives reads no archive through a link (the link is its finding), add
// --test-archives reads one only when --follow-links asks for it.
TEST_F(LinksTest, AnArchiveIsReadThroughALinkOnlyWhenLinksAreFollowed) {
  std::string damaged = archive::testing::WriteArchive(
      archive::testing::ArchiveFormat::kZip,
      {{"FILE_ID.DIZ", "Damaged\r\n"}, {"GAME.EXE", archive::testing::NoiseBytes(65536)}});
  damaged[damaged.find("GAME.EXE") + 1000] ^= 0x55;
  write(secretDir_ + "/damaged.zip", damaged);
  write(host("BBS/FILES/UTIL/BROKEN.ZIP"), "a plain upload");
  ASSERT_EQ(cvfbedit({"add", "1"}).exitCode, 0);
  fs::remove(host("BBS/FILES/UTIL/BROKEN.ZIP"));
  fs::create_symlink(secretDir_ + "/damaged.zip", host("BBS/FILES/UTIL/BROKEN.ZIP"));

  const ProgramRun check = cvfbedit({"--json", "check", "1", "--archives"});
  EXPECT_EQ(check.exitCode, 1) << check.err;
  std::set<std::pair<std::string, std::string>> findings;
  const Json doc = Json::parse(check.out);
  for (const Json &finding : doc["areas"][0]["findings"]) {
    findings.emplace(finding["fileName"].get<std::string>(), finding["kind"].get<std::string>());
  }
  EXPECT_TRUE(findings.contains({"BROKEN.ZIP", "file-is-link"})) << check.out;
  EXPECT_FALSE(findings.contains({"BROKEN.ZIP", "archive-damaged"})) << check.out;

  const std::string link = dir_ + "/c/UPLOADS/GIFT.ZIP";
  fs::create_symlink(secretDir_ + "/damaged.zip", link);
  const ProgramRun refused = cvfbedit({"add", "2", link, "--test-archives"});
  EXPECT_EQ(refused.exitCode, 1) << refused.err;
  EXPECT_NE(refused.err.find("a symbolic link, not followed"), std::string::npos) << refused.err;
  const ProgramRun followed = cvfbedit({"add", "2", link, "--test-archives", "--follow-links"});
  EXPECT_EQ(followed.exitCode, 1) << followed.err;
  EXPECT_NE(followed.err.find("not a whole archive: damaged archive (member GAME.EXE)"),
            std::string::npos)
      << followed.err;
  EXPECT_FALSE(fs::exists(host("BBS/FILES/EMPTY/GIFT.ZIP")));
}

} // namespace
} // namespace cvfb::clitest
