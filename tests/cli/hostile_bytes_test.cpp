// Uploaders choose file names and descriptions: every byte from 0x00 to 0xFF, escape sequences
// that retitle a window or erase a line among them. Whatever a command prints of them on a
// terminal is code page 437 shown as UTF-8, control bytes as their glyphs: no byte below 0x20
// or from 0x7F to 0x9F reaches the terminal except the program's own line ends and the erase of
// its progress line.
#include "run_program.h"

#include "archive/archive_test_support.h"
#include "filebase/records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cvfb::clitest {
namespace {

namespace fs = std::filesystem;
using filebase::FileIndexRecord;
using filebase::FileInfoRecord;

std::string BuildDir() {
  const char *dir = std::getenv("CV_BUILD_DIR");
  return dir != nullptr ? dir : "build";
}

// The built program on a pseudo-terminal: everything it wrote there, stdout and stderr alike.
ProgramRun RunOnTerminal(const std::vector<std::string> &args,
                         const std::map<std::string, std::string> &env) {
  std::vector<std::string> argv = {BuildDir() + "/cvfbedit"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = {"PATH=/usr/bin:/bin", "TERM=xterm", "LANG=C.UTF-8"};
  for (const auto &[name, value] : env) {
    envStrings.push_back(name + "=" + value);
  }
  ProgramRun run;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char *> a, e;
    for (const std::string &s : argv) {
      a.push_back(const_cast<char *>(s.c_str()));
    }
    a.push_back(nullptr);
    for (const std::string &s : envStrings) {
      e.push_back(const_cast<char *>(s.c_str()));
    }
    e.push_back(nullptr);
    ::execve(a[0], a.data(), e.data());
    _exit(127);
  }
  if (pid < 0) {
    return run;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break; // EIO: the program ended and closed its side
    }
    run.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The first byte a terminal would take for a control, with its offset; "" when there is none.
// The output must be UTF-8; line ends (CR, LF) and the progress line's erase (CR ESC [ K) are
// the program's own.
std::string FirstControl(std::string out) {
  for (std::size_t at; (at = out.find("\033[K")) != std::string::npos;) {
    out.erase(at, 3);
  }
  for (std::size_t i = 0; i < out.size();) {
    const auto lead = static_cast<uint8_t>(out[i]);
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > out.size()) {
      return "a byte 0x" + std::to_string(lead) + " that is no UTF-8 at " + std::to_string(i);
    }
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(out[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) {
        return "broken UTF-8 at " + std::to_string(i);
      }
      cp = (cp << 6) | (next & 0x3F);
    }
    const bool lineEnd = cp == '\n' || cp == '\r';
    if ((cp < 0x20 && !lineEnd) || (cp >= 0x7F && cp <= 0x9F)) {
      return "control U+" + std::to_string(static_cast<uint32_t>(cp)) + " at " + std::to_string(i) +
             ": ..." + out.substr(i > 40 ? i - 40 : 0, 80);
    }
    i += static_cast<std::size_t>(length);
  }
  return "";
}

std::string Bytes(const void *p, std::size_t n) {
  return std::string(static_cast<const char *>(p), n);
}

class HostileBytesTest : public SampleBoardTest {
protected:
  void SetUp() override {
    SampleBoardTest::SetUp();
    // Area 2: 22 index records whose names hold every byte, each description record every
    // byte in its description and extended lines, and one file present by a hostile name with
    // an archive whose description holds every byte too.
    std::string all;
    for (int b = 0; b < 256; ++b) {
      all += static_cast<char>(b);
    }
    std::string index, info(sizeof(FileInfoRecord), '\0');
    auto addRecord = [&](const std::string &name, const std::string &text) {
      FileIndexRecord record{};
      record.fileName.set(name);
      record.infoRecordNo.set(static_cast<int32_t>(info.size() / sizeof(FileInfoRecord)));
      index += Bytes(&record, sizeof record);
      FileInfoRecord described = filebase::NewFileInfoRecord(text.substr(0, 30), "01/01/2026", 5);
      described.description.set(text.substr(0, 50));
      for (std::size_t k = 0; k < filebase::kExtendedLineCount; ++k) {
        described.extendedLines[k].set(text.substr(std::min(text.size(), 50 + 50 * k), 50));
      }
      info += Bytes(&described, sizeof described);
    };
    for (std::size_t at = 0; at < all.size(); at += 12) {
      const std::string rotated = all.substr(at) + all.substr(0, at);
      addRecord(all.substr(at, 12), rotated);
    }
    const std::string present = "E\033[2K\r\x9b.ZIP";
    addRecord(present, "\033]0;owned\a" + all);
    std::ofstream(host("BBS/DATA/2.idx"), std::ios::binary | std::ios::trunc) << index;
    std::ofstream(host("BBS/DATA/2.cvn"), std::ios::binary | std::ios::trunc) << info;
    const std::string area = host("BBS/FILES/EMPTY/");
    std::ofstream(area + present, std::ios::binary) << archive::testing::WriteArchive(
        archive::testing::ArchiveFormat::kZip, {{"FILE_ID.DIZ", all.substr(1) + "\r\n"}});
    // An upload the base does not list yet, for add and check to name.
    std::ofstream(area + "U\a\033[31m.TXT", std::ios::binary) << "upload";
  }
};

TEST_F(HostileBytesTest, NoBoardByteReachesTheTerminalAsAControl) {
  const std::vector<std::vector<std::string>> commands = {
      {"areas"},
      {"list", "2"},
      {"--json", "list", "2"},
      {"find", "*"},
      {"find", "*", "--text", "a"},
      {"dupes", "--all"},
      {"check", "2"},
      {"--json", "check", "2"},
      {"export", "2", "--format", "files"},
      {"export", "2", "--format", "all"},
      {"export", "2", "--format", "json"},
      {"export", "2", "--format", "html"},
      {"pack", "2", "--dry-run"},
      {"repair", "2", "--dry-run"},
      {"describe", "2", "--dry-run", "--force"},
      {"describe", "2", "--force"},
      {"add", "2", "--describe"},
      {"list", "2"},
      {"export", "2", "--format", "all"},
      {"dupes", "--all", "--content"},
      {"repair", "2", "--adopt"},
      {"pack", "2"},
      {"list", "2"},
      {"offline", "2", "*", "--to", "C:\\BBS\\OFFLINE\\"},
      {"check", "2"},
  };
  for (const std::vector<std::string> &args : commands) {
    std::string what;
    for (const std::string &a : args) {
      what += a + " ";
    }
    const ProgramRun run = RunOnTerminal(args, env_);
    EXPECT_LT(run.exitCode, 4) << what << run.out;
    EXPECT_FALSE(run.out.empty()) << what;
    EXPECT_EQ(FirstControl(run.out), "") << what;
  }
}

// The text lists promise the board's own bytes: written to a file or a pipe they stay code page
// 437 byte for byte; only a terminal gets them mapped.
TEST_F(HostileBytesTest, TextListsStayByteFaithfulOffTheTerminal) {
  for (const char *format : {"files", "all"}) {
    const ProgramRun piped = cvfbedit({"export", "2", "--format", format});
    const std::string file = dir_ + "/list.txt";
    ASSERT_EQ(cvfbedit({"export", "2", "--format", format, "--output", file}).exitCode, 0);
    EXPECT_EQ(piped.out, ReadFile(file)) << format;
    EXPECT_NE(piped.out.find("\033]0;owned\a"), std::string::npos) << format;
    const ProgramRun shown = RunOnTerminal({"export", "2", "--format", format}, env_);
    EXPECT_EQ(shown.out.find("\033"), std::string::npos) << format;
  }
}

// Host paths and host names are not board text, yet a stranger may choose them too: an area
// directory named in udstat.cvn, a file dropped into an upload directory. Messages and lines
// that show them give a terminal their control bytes as "\xNN".
TEST_F(HostileBytesTest, HostPathsAndNamesReachTheTerminalEscaped) {
  const std::string hostile = "E\033[2K\x9b\a";
  fs::create_directories(host("BBS/FILES/" + hostile));
  std::fstream areas(host("BBS/DATA/udstat.cvn"), std::ios::binary | std::ios::in | std::ios::out);
  const std::string path = "C:\\BBS\\FILES\\" + hostile + "\\";
  constexpr std::streamoff kAreaRecord = 396, kFilePath = 41; // area 2's filePath
  areas.seekp(kAreaRecord + kFilePath);
  areas.put(static_cast<char>(path.size()))
      .write(path.data(), static_cast<std::streamsize>(path.size()));
  areas.close();
  const std::string source = dir_ + "/uploads";
  fs::create_directories(source);
  std::ofstream(source + "/U\033]0;owned\a.TXT") << "u";
  std::ofstream(source + "/not\033[31mdos-name.txt") << "n";

  // areas shows the host directory, add the host names; check and pack only DOS paths, as glyphs.
  const std::pair<std::vector<std::string>, bool> runs[] = {
      {{"areas"}, true},
      {{"add", "2", source, "--dry-run"}, true},
      {{"check", "2"}, false},
      {{"pack", "2", "--dry-run"}, false},
  };
  for (const auto &[args, showsHostBytes] : runs) {
    const ProgramRun run = RunOnTerminal(args, env_);
    EXPECT_EQ(FirstControl(run.out), "") << args[0];
    if (showsHostBytes) {
      EXPECT_NE(run.out.find("\\x1b"), std::string::npos) << args[0] << ": " << run.out;
    }
  }
}

} // namespace
} // namespace cvfb::clitest
