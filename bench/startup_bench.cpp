// Start-up of the built editor on a sample board, from the fork to the moment the terminal has
// received the main menu, under a pseudo-terminal of 80 x 25 with TERM=xterm. The baseline runs
// in the same harness in the same run: /bin/cat of a file holding exactly the bytes the editor
// sent up to and including the menu's title, timed to the same title. What is left between the
// two is the editor's own start-up: loading, reading the board, setting up the terminal and
// drawing. Several repetitions of each, alternating, and the medians are compared.
//
// A second baseline is a process of this program's own that only initialises the terminal
// through the editor's terminal backend, draws one full screen holding the menu title, and ends
// on a key: what any full-screen program of this kind must spend before its first screen.
//
// Usage: startup_bench [path of cvfbedit]   (default: cvfbedit beside this program)
//        startup_bench draw-once             (the second baseline, run by the benchmark itself)
// Not a test: it prints, it asserts nothing.
#include "tools/sample_board.h"
#include "tui/terminal_backend.h"
#include "dos/scratch_dir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <pty.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace cvfb;
using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 21;
constexpr std::string_view kMenuTitle = "Main Menu";
// A run that has not shown its marker or ended by then is stuck, and is killed.
constexpr double kRunLimitSeconds = 10;

struct PtyRun {
  bool sawMarker = false;
  double secondsToMarker = 0;
  std::string output; // everything received up to the end of the marker
  bool exitedCleanly = false;
};

std::vector<char *> CStrings(std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  for (std::string &s : strings)
    pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

[[noreturn]] void ExecChild(std::vector<std::string> argv, std::vector<std::string> env) {
  std::vector<char *> args = CStrings(argv);
  std::vector<char *> vars = CStrings(env);
  execve(args[0], args.data(), vars.data());
  _exit(127);
}

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Reads from the terminal side until the program closes it or the time limit passes. Once the
// marker has come, `leaveKeys` is typed once.
void ReadUntilEnd(int master, Clock::time_point start, std::string_view leaveKeys, PtyRun &run) {
  std::string received;
  char buffer[4096];
  for (;;) {
    const double left = kRunLimitSeconds - SecondsBetween(start, Clock::now());
    pollfd p{master, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0)
      return;
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return; // EIO once the program has closed its side
    if (run.sawMarker)
      continue;
    received.append(buffer, static_cast<std::size_t>(got));
    const std::size_t at = received.find(kMenuTitle);
    if (at == std::string::npos)
      continue;
    run.secondsToMarker = SecondsBetween(start, Clock::now());
    run.sawMarker = true;
    run.output = received.substr(0, at + kMenuTitle.size());
    if (!leaveKeys.empty())
      (void)!write(master, leaveKeys.data(), leaveKeys.size());
  }
}

PtyRun RunOnPty(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                std::string_view leaveKeys) {
  PtyRun run;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  int master = -1;
  const Clock::time_point start = Clock::now();
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0)
    return run;
  if (child == 0)
    ExecChild(argv, env);
  ReadUntilEnd(master, start, leaveKeys, run);
  int status = 0;
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  close(master);
  run.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::filesystem::path DefaultEditorPath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("cvfbedit") : self.parent_path() / "cvfbedit";
}

std::vector<std::string> EditorEnvironment(const std::string &boardDir) {
  std::vector<std::string> env = {"TERM=xterm", "LANG=C.UTF-8"};
  for (const auto &[name, value] : bbsdata::SampleBoardEnvironment(boardDir))
    env.push_back(name + "=" + value);
  return env;
}

// Initialises the terminal, draws one screen (a full-screen fill and the menu title) and waits
// for a key.
int DrawOnce() {
  std::string error;
  auto backend = tui::TerminalBackend::Create(error);
  if (!backend)
    return 1;
  tui::Screen screen;
  screen.clear(tui::Attr(tui::kLightGrey, tui::kBlue));
  for (int row = 2; row <= tui::kScreenRows - 1; ++row)
    for (int col = 1; col <= tui::kScreenCols; ++col)
      screen.put(col, row, 0xB0, tui::Attr(tui::kBlue, tui::kLightGrey));
  const std::string_view title = kMenuTitle;
  for (std::size_t i = 0; i < title.size(); ++i)
    screen.put(static_cast<int>(36 + i), 8, static_cast<uint8_t>(title[i]),
               tui::Attr(tui::kWhite, tui::kBlue));
  backend->present(screen);
  backend->nextEvent(-1);
  return 0;
}

std::string SelfPath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("startup_bench") : self.string();
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::string_view(argv[1]) == "draw-once")
    return DrawOnce();
  const std::string editor = argc > 1 ? argv[1] : DefaultEditorPath().string();
  if (access(editor.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "startup_bench: no editor at %s\n", editor.c_str());
    return 1;
  }
  bbsdata::ScratchDir scratch;
  std::string error;
  const std::string boardDir = (scratch.path() / "board").string();
  if (!scratch.ok() || !bbsdata::MakeSampleBoard(boardDir, false, error)) {
    std::fprintf(stderr, "startup_bench: no sample board: %s\n", error.c_str());
    return 1;
  }
  const std::vector<std::string> env = EditorEnvironment(boardDir);
  const std::vector<std::string> editorArgs = {editor};

  // The first run, untimed, warms the caches and records the bytes the baseline replays.
  const PtyRun first = RunOnPty(editorArgs, env, "\x1b");
  if (!first.sawMarker || !first.exitedCleanly) {
    std::fprintf(stderr, "startup_bench: the editor did not show its main menu and end on Esc\n");
    return 1;
  }
  const std::string screenFile = (scratch.path() / "first-screen").string();
  std::ofstream(screenFile, std::ios::binary) << first.output;
  const std::vector<std::string> catArgs = {"/bin/cat", screenFile};

  const std::vector<std::string> drawOnceArgs = {SelfPath(), "draw-once"};

  std::vector<double> editorSeconds, catSeconds, drawOnceSeconds;
  for (int i = 0; i < kRepetitions; ++i) {
    const PtyRun ours = RunOnPty(editorArgs, env, "\x1b");
    const PtyRun theirs = RunOnPty(catArgs, env, "");
    const PtyRun drawn = RunOnPty(drawOnceArgs, env, "\x1b");
    if (!ours.sawMarker || !ours.exitedCleanly || !theirs.sawMarker || !drawn.sawMarker) {
      std::fprintf(stderr, "startup_bench: repetition %d did not reach the menu\n", i + 1);
      return 1;
    }
    editorSeconds.push_back(ours.secondsToMarker);
    catSeconds.push_back(theirs.secondsToMarker);
    drawOnceSeconds.push_back(drawn.secondsToMarker);
  }
  const double ours = Median(editorSeconds);
  const double theirs = Median(catSeconds);
  std::printf("start-up: %d runs each, medians; %zu bytes up to the menu title\n", kRepetitions,
              first.output.size());
  std::printf("%-34s %8.4f s   %-34s %8.4f s   ratio %.2f\n", "start-up to the drawn main menu",
              ours, "cat of the same bytes, same pty", theirs, ours / theirs);
  const double drawOnce = Median(drawOnceSeconds);
  std::printf("%-34s %8.4f s   %-34s %8.4f s   ratio %.2f\n", "start-up to the drawn main menu",
              ours, "terminal set up + one screen drawn", drawOnce, ours / drawOnce);
  return 0;
}
