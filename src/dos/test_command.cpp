/*
 * Turns a command template into checked words, runs them on one file under a time limit, and words
 * the outcome for a report. ParseTestCommand comes first and yields a program path plus arguments
 * with their placeholders; RunTestCommand fills in the file's path, spawns the program and passes
 * the pipe's read end to WaitForExit. That loop feeds a bounded KeptOutput while it watches for
 * the child's end and the deadline. Only after it returns is the group killed, the child reaped
 * and the status turned into a verdict, which TestResultText renders.
 */
#include "dos/test_command.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cvfb::dos {

namespace {

using Clock = std::chrono::steady_clock;

// The words of `text` by the quoting rules of ParseTestCommand; false when a quote is open.
bool SplitWords(std::string_view text, std::vector<std::string> &words) {
  std::string word;
  // Kept apart from the word's text so that an empty pair of quotes still makes a word: cat '' {}
  // gives three words, the second one empty.
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) {
        words.push_back(std::move(word));
        // A moved-from string has an unspecified value, so it is emptied before the next word
        // starts.
        word.clear();
      }
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) {
        return false;
      }
      // Quoted text joins the word being built rather than starting a new one: a'b c'd becomes the
      // single word ab cd.
      word.append(text.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) {
          return false;
        }
        if (text[i] == '"') {
          break;
        }
        // Before any other character the backslash stays as text, so "a\n" in double quotes keeps
        // both the backslash and the n.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
          ++i;
        }
        word += text[i];
      }
    } else if (c == '\\' && i + 1 < text.size()) {
      // A backslash that is the very last character has nothing to escape; it takes the branch
      // below and stays in the word.
      word += text[++i];
    } else {
      word += c;
    }
  }
  if (inWord) {
    words.push_back(std::move(word));
  }
  return true;
}

// The regular-file test matters because a directory usually passes the execute check as well.
// Symbolic links are followed.
bool IsExecutableFile(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A program holding a slash is checked where it stands and never searched for. Otherwise the
// entries are tried in order and the first match wins; an empty entry means the current directory,
// as does an entirely empty search path.
std::optional<std::string> FindProgram(const std::string &program, std::string_view searchPath) {
  if (program.find('/') != std::string::npos) {
    return IsExecutableFile(program) ? std::optional(program) : std::nullopt;
  }
  while (true) {
    const std::size_t colon = searchPath.find(':');
    std::string dir(searchPath.substr(0, colon));
    if (dir.empty()) {
      dir = ".";
    }
    const std::string candidate = dir + "/" + program;
    if (IsExecutableFile(candidate)) {
      return candidate;
    }
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    searchPath.remove_prefix(colon + 1);
  }
}

// The inserted path is not scanned again, so a file name that itself holds {} is left alone. With
// /t/A.ZIP, --file={}.x becomes --file=/t/A.ZIP.x.
std::string WithPath(const std::string &word, const std::string &hostPath) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word.compare(i, 2, "{}") == 0) {
      out += hostPath;
      ++i;
    } else {
      out += word[i];
    }
  }
  return out;
}

// The output kept of a run: lines up to kKeptLines and kKeptBytes, the rest dropped.
class KeptOutput {
public:
  // The limits are checked before each character, so a large block can be cut in the middle. The
  // line feed ending the last kept line is itself kept.
  void add(const char *data, std::size_t n) {
    for (std::size_t i = 0; i < n && !full(); ++i) {
      text_ += data[i];
      lines_ += data[i] == '\n';
    }
  }
  std::string take() { return std::move(text_); }

private:
  bool full() const { return lines_ >= kKeptLines || text_.size() >= kKeptBytes; }
  std::string text_;
  std::size_t lines_ = 0;
};

// Owns both spawn objects from construction on, so they can be destroyed even when prepare stops
// halfway.
class SpawnAttributes {
public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnAttributes() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnAttributes(const SpawnAttributes &) = delete;
  SpawnAttributes &operator=(const SpawnAttributes &) = delete;

  // Its own process group, no signal blocked, every signal at its default action; standard
  // input from /dev/null, output and errors into `out`, every other descriptor closed.
  bool prepare(int out) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // File actions run in the child in the order they are added. Closing everything from 3 up has
    // to come last, or the pipe's descriptor would be gone before it is duplicated onto 1 and 2.
    return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                POSIX_SPAWN_SETSIGDEF) == 0 &&
           posix_spawnattr_setpgroup(&attr_, 0) == 0 &&
           posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
           posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, out, 1) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, out, 2) == 0 &&
           posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
  }
  const posix_spawnattr_t *attr() const { return &attr_; }
  const posix_spawn_file_actions_t *actions() const { return &actions_; }

private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// Gives a descriptor that becomes readable when the process ends, or -1 where the kernel refuses
// the call; WaitForExit handles both.
int OpenPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Rounds down, so less than a millisecond left counts as none. The caller stops at 0, and poll is
// therefore never called with a zero timeout.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads the pipe until the child has exited or the deadline has passed; true when it exited.
// The child is left unreaped, so that its process group cannot vanish before it is killed.
bool WaitForExit(pid_t pid, int pipeFd, Clock::time_point deadline, KeptOutput &kept) {
  const int pidFd = OpenPidFd(pid);
  char buffer[16 * 1024];
  bool pipeOpen = true, exited = false;
  while (!exited) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0) {
      break;
    }
    // poll skips entries with a negative descriptor. The array is built anew each round with its
    // results at zero, so an interrupted poll reads as no event.
    pollfd fds[2] = {{pipeOpen ? pipeFd : -1, POLLIN, 0}, {pidFd, POLLIN, 0}};
    // Without a pidfd the child's end is looked for every 20 ms.
    const int ready = ::poll(fds, 2, pidFd >= 0 ? left : std::min(left, 20));
    if (ready < 0 && errno != EINTR) {
      break;
    }
    if (pipeOpen && (fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      // One read per round, so that the deadline and the child's end are still looked at while
      // output keeps coming.
      const ssize_t n = ::read(pipeFd, buffer, sizeof buffer);
      if (n > 0) {
        kept.add(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // The command can close its output and run on. The pipe then leaves the poll set, as its
        // hang-up would otherwise wake every round at once.
        pipeOpen = false;
      }
    }
    // With WNOHANG, waitid also succeeds when nothing has ended and then leaves si_pid at 0, hence
    // the comparison with pid.
    siginfo_t info{};
    exited = pidFd >= 0 ? (fds[1].revents & POLLIN) != 0
                        : ::waitid(P_PID, static_cast<id_t>(pid), &info,
                                   WEXITED | WNOHANG | WNOWAIT) == 0 &&
                              info.si_pid == pid;
  }
  if (pidFd >= 0) {
    ::close(pidFd);
  }
  // What it wrote just before it ended is still in the pipe.
  if (exited && pipeOpen) {
    ::fcntl(pipeFd, F_SETFL, O_NONBLOCK);
    // Something the command started may still hold the write end, so the pipe need not report its
    // end; being non-blocking, the read fails once it is empty.
    for (ssize_t n; (n = ::read(pipeFd, buffer, sizeof buffer)) > 0;) {
      kept.add(buffer, static_cast<std::size_t>(n));
    }
  }
  return exited;
}

} // namespace

std::optional<TestCommand> ParseTestCommand(std::string_view text, std::string_view searchPath,
                                            std::string &error) {
  TestCommand command;
  if (!SplitWords(text, command.words)) {
    error = "a quote is not closed";
    return std::nullopt;
  }
  if (command.words.empty()) {
    error = "the command is empty";
    return std::nullopt;
  }
  bool namesFile = false;
  // Starts at 1 because a {} in the program word is never replaced and so does not count.
  for (std::size_t i = 1; i < command.words.size(); ++i) {
    namesFile = namesFile || command.words[i].find("{}") != std::string::npos;
  }
  if (!namesFile) {
    error = "no argument holds {} for the file";
    return std::nullopt;
  }
  const std::optional<std::string> program = FindProgram(command.words[0], searchPath);
  if (!program) {
    error = command.words[0] + ": no such program";
    return std::nullopt;
  }
  command.words[0] = *program;
  return command;
}

// Skips blank lines and trims only the right side of the one it returns: an empty line followed by
// "  bad \r" gives "  bad".
std::string TestResult::firstLine() const {
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) {
      end = output.size();
    }
    std::string line = output.substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.pop_back();
    }
    if (line.find_first_not_of(" \t") != std::string::npos) {
      return line;
    }
    at = end + 1;
  }
  return {};
}

TestResult RunTestCommand(const TestCommand &command, const std::string &hostPath,
                          std::chrono::milliseconds timeout) {
  TestResult result;
  std::vector<std::string> args;
  for (const std::string &word : command.words) {
    args.push_back(WithPath(word, hostPath));
  }
  // Undoes the replacement for the program word, so that exactly the path that was checked is
  // started.
  args[0] = command.words[0];
  std::vector<char *> argv;
  // The pointers are taken only once args is complete; adding to it afterwards could move the
  // strings and leave them dangling.
  for (std::string &arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  char path[] = "PATH=/usr/bin:/bin", lang[] = "LANG=C";
  char *env[] = {path, lang, nullptr};

  int fds[2];
  // Close-on-exec keeps both ends out of programs that other threads start meanwhile; the
  // duplicates on 1 and 2 do not carry the flag. The parent drops its write end after the spawn,
  // or reading would never meet the end of the output.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.error = std::string("no pipe: ") + std::strerror(errno);
    return result;
  }
  SpawnAttributes spawn;
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno; EINVAL stands in when the
  // attributes could not be prepared.
  const int spawned = spawn.prepare(fds[1]) ? posix_spawn(&pid, argv[0], spawn.actions(),
                                                          spawn.attr(), argv.data(), env)
                                            : EINVAL;
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    result.error = args[0] + ": " + std::strerror(spawned);
    return result;
  }
  KeptOutput kept;
  const bool exited = WaitForExit(pid, fds[0], Clock::now() + timeout, kept);
  // The child is not reaped yet, so its group is still its own: whatever it started there ends
  // with it, and a command that ran out of time ends with all of its group.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  result.output = kept.take();
  // Tested before the status, since a command killed at the deadline would otherwise show up as
  // failed by a signal.
  if (!exited) {
    result.verdict = TestVerdict::kTimedOut;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    result.verdict = TestVerdict::kPassed;
  } else {
    result.verdict = TestVerdict::kFailed;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return result;
}

std::string TestResultText(const TestResult &result, std::chrono::milliseconds timeout) {
  const std::string line = result.firstLine();
  const std::string said = line.empty() ? "" : ": " + line;
  switch (result.verdict) {
  case TestVerdict::kPassed:
    return "passed";
  case TestVerdict::kFailed:
    return (result.signal != 0 ? "failed (killed by signal " + std::to_string(result.signal)
                               : "failed (exit " + std::to_string(result.exitCode)) +
           said + ")";
  case TestVerdict::kTimedOut: {
    const auto ms = timeout.count();
    // Whole seconds are shown as such: 60000 ms gives "60 s", while 1500 ms stays "1500 ms".
    return "timed out after " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
  }
  case TestVerdict::kNotRun:
    return "not run: " + result.error;
  }
  return {};
}

} // namespace cvfb::dos
