/*
 * Checks the template parser on its own and the runner against real processes. The fixture writes
 * each command as a script into a scratch directory, parses a template naming it with a fixed
 * search path, and the tests run the result on a file and compare verdict, text and side effects.
 * Some scripts leave a record behind, arguments, environment or a process number, which the test
 * reads back after the run.
 */
#include "dos/test_command.h"

#include "dos/scratch_dir.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace cvfb::dos {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stand-ins for a sysop's scanner, written as small scripts: they are only the tested command;
// the runner itself never goes through a shell.
class TestCommandTest : public ::testing::Test {
protected:
  // The stream is a temporary and closes at the end of its statement. This has to come before the
  // script is run, as Linux refuses to execute a file that is still open for writing.
  std::string script(const std::string &name, const std::string &body) const {
    const std::string path = (dir.path() / name).string();
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  TestCommand command(const std::string &text) const {
    std::string error;
    const auto parsed = ParseTestCommand(text, "/usr/bin:/bin", error);
    EXPECT_TRUE(parsed) << text << ": " << error;
    return parsed.value_or(TestCommand{});
  }
  // Takes a full path, unlike the scratch directory's own read; a file that cannot be opened gives
  // an empty string.
  static std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  bbsdata::ScratchDir dir;
};

TEST_F(TestCommandTest, TheTemplateIsSplitOnceByItsQuotes) {
  struct Case {
    const char *text;
    std::vector<std::string> words;
  };
  // The expected program is /usr/bin/cat because that directory comes first in the fixture's
  // search path. Shell syntax inside quotes must come out as plain text.
  const std::vector<Case> cases = {
      {"cat {}", {"/usr/bin/cat", "{}"}},
      {"  cat   --x  {}  ", {"/usr/bin/cat", "--x", "{}"}},
      {"cat 'a b' \"c \\\" d\" e\\ f --file={}",
       {"/usr/bin/cat", "a b", "c \" d", "e f", "--file={}"}},
      {"cat '$(rm -rf /)' ';' {}", {"/usr/bin/cat", "$(rm -rf /)", ";", "{}"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(command(c.text).words, c.words) << c.text;
  }
  struct Bad {
    const char *text;
    const char *error;
  };
  // The lone {} fails although it holds the placeholder, because it is the program word. The last
  // case has a valid argument, so it gets as far as the program lookup.
  for (const Bad &bad :
       std::vector<Bad>{{"", "the command is empty"},
                        {"cat 'open {}", "a quote is not closed"},
                        {"cat file", "no argument holds {} for the file"},
                        {"{}", "no argument holds {} for the file"},
                        {"no-such-scanner-here {}", "no-such-scanner-here: no such program"}}) {
    std::string error;
    EXPECT_FALSE(ParseTestCommand(bad.text, "/usr/bin:/bin", error)) << bad.text;
    EXPECT_EQ(error, bad.error) << bad.text;
  }
}

TEST_F(TestCommandTest, EveryNameReachesTheCommandAsOneArgumentUnchanged) {
  const std::string record = (dir.path() / "argv").string();
  // Each argument is recorded with a NUL after it, the one byte an argument cannot contain, so a
  // name with a line feed cannot blur where one argument ends and the next begins.
  const TestCommand recorder = command(
      script("record", "printf '%s\\0' \"$@\" > '" + record + "'; env > '" + record + ".env'") +
      " --scan {} --file={}.x");
  // Covers blanks, both kinds of quotes, command substitution, separators, a wildcard, a line
  // feed, a backslash and bytes that are not valid UTF-8.
  const std::vector<std::string> names = {
      "A B.ZIP", "it's.zip",      "say \"hi\".zip",   "$(touch PWNED).zip",
      "a;b.zip", "`id`.zip",      "\x80\x81\xE1.ZIP", "-n.zip",
      "*.zip",   "new\nline.zip", "back\\slash.zip"};
  for (const std::string &name : names) {
    const std::string path = (dir.path() / name).string();
    std::ofstream(path) << "data";
    const TestResult result = RunTestCommand(recorder, path, 10s);
    ASSERT_TRUE(result.passed()) << name << ": " << TestResultText(result, 10s);
    // The NULs are added as characters because a plain string literal would end at the first one.
    // The whole record must match, so an extra or split argument fails too.
    EXPECT_EQ(read(record),
              "--scan" + std::string(1, '\0') + path + '\0' + "--file=" + path + ".x" + '\0')
        << name;
  }
  // Had a shell expanded the name, touch would have created the file in the working directory, so
  // that place is checked as well as the scratch directory.
  EXPECT_FALSE(fs::exists(dir.path() / "PWNED"));
  EXPECT_FALSE(fs::exists("PWNED"));
  // Only the minimal environment reaches it (the shell adds PWD and SHLVL of its own).
  std::string env = read(record + ".env");
  EXPECT_NE(env.find("PATH=/usr/bin:/bin\n"), std::string::npos) << env;
  EXPECT_NE(env.find("LANG=C\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("HOME="), std::string::npos) << env;
}

TEST_F(TestCommandTest, OutcomesOfPassingFailingHangingAndTalkativeCommands) {
  const std::string file = (dir.path() / "GAME.ZIP").string();
  std::ofstream(file) << "data";
  const std::string pidFile = (dir.path() / "child.pid").string();
  struct Case {
    const char *what;
    std::string body;
    TestVerdict verdict;
    int exitCode;
    std::string text;
  };
  // The exit code stays at its default of -1 except when a command fails by exiting. The failing
  // script prints an empty line first, to show that the report takes the first line with text; cat
  // ends at once because its input is /dev/null.
  const std::vector<Case> cases = {
      {"passes", "echo \"$1: OK\"", TestVerdict::kPassed, -1, "passed"},
      {"fails", "echo; echo \"$1: Eicar-Signature FOUND\"; echo more; exit 1", TestVerdict::kFailed,
       1, "failed (exit 1: " + file + ": Eicar-Signature FOUND)"},
      {"fails silently", "exit 3", TestVerdict::kFailed, 3, "failed (exit 3)"},
      {"is killed", "kill -SEGV $$", TestVerdict::kFailed, -1, "failed (killed by signal 11)"},
      {"reads its input", "cat; exit 0", TestVerdict::kPassed, -1, "passed"},
      {"hangs with a child", "sleep 30 & echo $! > '" + pidFile + "'; wait", TestVerdict::kTimedOut,
       -1, "timed out after 300 ms"},
      {"prints 20 MB", "head -c 20000000 /dev/zero | tr '\\0' 'x'; exit 0", TestVerdict::kPassed,
       -1, "passed"},
      {"prints lines without end", "while :; do echo line; done", TestVerdict::kTimedOut, -1,
       "timed out after 300 ms"},
  };
  for (const Case &c : cases) {
    const TestCommand cmd = command(script("t", c.body) + " {}");
    // The 20 MB case must run to its end and gets 20 seconds; 300 ms keeps the two that never end
    // short.
    const auto timeout = std::string(c.what).find("prints 20") == 0 ? 20000ms : 300ms;
    const TestResult result = RunTestCommand(cmd, file, timeout);
    EXPECT_EQ(result.verdict, c.verdict) << c.what;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(TestResultText(result, timeout), c.text) << c.what;
    EXPECT_LE(result.output.size(), kKeptBytes) << c.what;
  }
  // The hanging command's own child went with its group.
  int pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  // Killed, it may stay a zombie until whoever inherited it reaps it.
  std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the command name, which stands in parentheses and may hold some
  // itself, so the last one is searched for: in "12 (sleep) S" the S is two places after it. With
  // no such process the text is empty and counts as not running.
  const std::size_t close = stat.rfind(')');
  const bool running =
      close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  EXPECT_FALSE(running) << "the command's child is still running: " << stat;
}

TEST_F(TestCommandTest, SignalsTheCallerHoldsAreNotHeldInTheCommand) {
  // A spawned process inherits the caller's signal mask. If SIGTERM stayed blocked in the script,
  // its own kill would remain pending and it would exit with 0.
  sigset_t term, previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &previous);
  const TestResult result =
      RunTestCommand(command(script("t", "kill -TERM $$; exit 0") + " {}"), "/dev/null", 10s);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(result.signal, SIGTERM);
}

TEST_F(TestCommandTest, AProgramThatCannotStartIsNotRun) {
  const std::string path = script("t", "exit 0");
  TestCommand cmd = command(path + " {}");
  // Taken away only after parsing, which would already refuse a file that is not executable; this
  // way the spawn itself has to fail.
  fs::permissions(path, fs::perms::owner_read);
  const TestResult result = RunTestCommand(cmd, "/dev/null", 10s);
  EXPECT_EQ(result.verdict, TestVerdict::kNotRun);
  EXPECT_EQ(TestResultText(result, 10s), "not run: " + path + ": Permission denied");
}

} // namespace
} // namespace cvfb::dos
