// The sysop's own test of a file (a virus scanner, an archive test), run before the file is
// registered. The command is a template split into words once, when it is given; `{}` in a word
// stands for the file's host path, and the path is put into that word as it is, so that a name
// holding spaces, quotes or shell syntax reaches the program as one unchanged argument. No shell
// ever reads the template or the name.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::dos {

struct TestCommand {
  std::vector<std::string> words; // the program (a resolved path) first; `{}` still in place
};

// Splits `text` into words at blanks; single quotes keep everything up to the next single quote,
// double quotes keep everything but a backslash-escaped `"` or `\`, a backslash outside quotes
// keeps the next character. The program word is found along `searchPath` (a PATH value) unless
// it holds a slash. nullopt with `error` set when the text is empty, a quote is left open, no
// word holds `{}`, or the program is not an executable file.
std::optional<TestCommand> ParseTestCommand(std::string_view text, std::string_view searchPath,
                                            std::string &error);

enum class TestVerdict {
  kPassed,   // exited with 0
  kFailed,   // exited with another code, or was ended by a signal
  kTimedOut, // ran past its time and was killed with its process group
  kNotRun,   // it could not be started (`error` says why)
};

struct TestResult {
  TestVerdict verdict = TestVerdict::kNotRun;
  int exitCode = -1;  // kFailed: the exit code, or -1 when a signal ended it
  int signal = 0;     // kFailed: the signal that ended it
  std::string output; // the first lines of its standard output and errors together
  std::string error;  // kNotRun: why

  bool passed() const { return verdict == TestVerdict::kPassed; }
  // The first line of `output` that holds more than blanks, or "".
  std::string firstLine() const;
};

// What of the command's output is kept: the first kKeptLines lines, at most kKeptBytes. The rest
// is read and dropped, so that a command printing without end never blocks on its pipe.
inline constexpr std::size_t kKeptLines = 10;
inline constexpr std::size_t kKeptBytes = 4096;

// Runs the command on one file: `{}` replaced by `hostPath`, in its own process group, with
// only PATH=/usr/bin:/bin and LANG=C in its environment, standard input from /dev/null, output
// and errors into one pipe, no descriptor of this process inherited and no signal blocked.
// After `timeout` its whole group is killed; when it exits, whatever it left running in its
// group is killed too. It is always reaped before this returns.
TestResult RunTestCommand(const TestCommand &command, const std::string &hostPath,
                          std::chrono::milliseconds timeout);

// One line for a report: "passed", "failed (exit 3: <first line>)", "killed by signal 9",
// "timed out after 60 s", "not run: <why>".
std::string TestResultText(const TestResult &result, std::chrono::milliseconds timeout);

} // namespace cvfb::dos
