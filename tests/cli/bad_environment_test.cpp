// A cron job or sudo gives the program whatever environment it has: a TMPDIR that names nothing,
// no HOME, a locale that is not installed. The commands fall back or refuse with a message and
// their exit code, never abort. A lock file that is a link or a directory is refused with a
// message naming it and the fix.
#include "run_program.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace cvfb::clitest {
namespace {

namespace fs = std::filesystem;

class BadEnvironmentTest : public SampleBoardTest {
protected:
  ProgramRun with(const std::map<std::string, std::string> &extra,
                  const std::vector<std::string> &args) const {
    std::map<std::string, std::string> env = env_;
    for (const auto &[name, value] : extra) {
      env[name] = value;
    }
    return RunCvfbedit(args, env);
  }
};

TEST_F(BadEnvironmentTest, AMissingTemporaryDirectoryStillGivesAReport) {
  for (const char *tmp : {"/nonexistent", "/etc/passwd", "relative"}) {
    SCOPED_TRACE(tmp);
    const ProgramRun described = with({{"TMPDIR", tmp}}, {"describe", "1", "--force"});
    EXPECT_LE(described.exitCode, 1) << described.err;
    EXPECT_NE(described.out.find("ANSIVIEW.ZIP"), std::string::npos) << described.out;

    const ProgramRun added = with({{"TMPDIR", tmp}}, {"add", "2", "C:\\UPLOADS\\NEWTOOL.ZIP",
                                                      "C:\\UPLOADS\\NOTES.TXT", "--describe"});
    EXPECT_LE(added.exitCode, 1) << added.err;
    EXPECT_NE(added.out.find("NEWTOOL.ZIP"), std::string::npos) << added.out;
    EXPECT_NE(added.out.find("not an archive"), std::string::npos)
        << "the describe report of add was printed:\n"
        << added.out;
    ASSERT_EQ(with({}, {"pack", "2"}).exitCode, 0);
    fs::remove(host("BBS/FILES/EMPTY/NEWTOOL.ZIP"));
    fs::remove(host("BBS/FILES/EMPTY/NOTES.TXT"));
    // Emptying the area on purpose: the pack's guard refuses it without --force.
    ASSERT_EQ(with({}, {"pack", "2", "--force"}).exitCode, 0);
  }
}

TEST_F(BadEnvironmentTest, NoHomeOrABadLocaleChangesNothing) {
  const ProgramRun normal = with({}, {"list", "1"});
  ASSERT_EQ(normal.exitCode, 0);
  const std::vector<std::map<std::string, std::string>> environments = {
      {{"HOME", "/nonexistent"}},
      {{"HOME", ""}},
      {{"LANG", "xx_XX.NOPE"}, {"LC_ALL", "xx_XX.NOPE"}},
      {{"LC_CTYPE", "C"}, {"LANG", "C"}},
  };
  for (const auto &env : environments) {
    const ProgramRun run = with(env, {"list", "1"});
    EXPECT_EQ(run.exitCode, 0) << env.begin()->first << "=" << env.begin()->second << run.err;
    EXPECT_EQ(run.out, normal.out);
  }
}

TEST_F(BadEnvironmentTest, ALockFileThatIsALinkOrADirectoryIsNamedWithItsFix) {
  const std::string lock = host("BBS/DATA/cvfbedit.lck");
  struct Case {
    const char *what;
    std::function<void()> make;
    const char *says;
  };
  const std::vector<Case> cases = {
      {"a dangling link", [&] { fs::create_symlink(dir_ + "/nowhere", lock); },
       "is a symbolic link"},
      {"a link to a file", [&] { fs::create_symlink(host("BBS/DATA/udstat.cvn"), lock); },
       "is a symbolic link"},
      {"a directory", [&] { fs::create_directory(lock); }, "is not a regular file"},
  };
  for (const Case &c : cases) {
    fs::remove_all(lock);
    c.make();
    for (const std::vector<std::string> &args : {std::vector<std::string>{"pack", "1"},
                                                 {"add", "1", "C:\\UPLOADS\\NOTES.TXT"},
                                                 {"describe", "1"}}) {
      const ProgramRun run = with({}, args);
      EXPECT_EQ(run.exitCode, 3) << c.what << ", " << args[0] << ": " << run.err;
      EXPECT_NE(run.err.find("the lock file " + lock + " " + c.says), std::string::npos)
          << c.what << ", " << args[0] << ": " << run.err;
      EXPECT_NE(run.err.find("remove it"), std::string::npos) << run.err;
    }
  }
  fs::remove_all(lock);
  EXPECT_EQ(with({}, {"pack", "1"}).exitCode, 0);
}

} // namespace
} // namespace cvfb::clitest
