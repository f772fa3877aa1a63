// Paging through the largest base an area record can count (32,767 files) in the statistics
// editor. Reports, for PgDn, the time per key against a plain read of the same bytes from the
// same files in the same run (as a ratio, so the machine's speed drops out), the reads a page
// load issues, the cells a key changes on the screen, and the bytes the terminal backend sends
// to a real terminal (a pseudo-terminal) per key. Not a test: it prints, it asserts nothing.
#include "screens/board_fixture_test_support.h"
#include "screens/operator_keys_test_support.h"
#include "screens/statistics_editor.h"
#include "tui/terminal_backend.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace cvfb;
using Clock = std::chrono::steady_clock;
using screens::editor_testing::BoardFixture;

constexpr int kFiles = 32767;
constexpr int kDownsWithinPage = 18;

// Presents are where the editor waits for its next key, so the span between two presents is
// the work one key caused, and the cells that differ between them are what it changed.
class MeasuringBackend : public screens::editor_testing::OperatorBackend {
public:
  void present(const tui::Screen &screen) override {
    keyDone.push_back(Clock::now());
    int changed = 0;
    for (int row = 1; row <= tui::kScreenRows; ++row)
      for (int col = 1; col <= tui::kScreenCols; ++col)
        changed += screen.cell(col, row) == presented().cell(col, row) ? 0 : 1;
    cellsChanged.push_back(changed);
    OperatorBackend::present(screen);
    waitBegins.push_back(Clock::now());
  }
  // The work of key i runs from waitBegins[i - 1] to keyDone[i]; the measuring is outside it.
  std::vector<Clock::time_point> keyDone, waitBegins;
  std::vector<int> cellsChanged;
};

long MaxRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The same bytes a page load reads, with nothing around them: one read of the page's index
// records and one read per description record, through plain descriptors.
double PlainReadSecondsPerPage(const BoardFixture &fx, int pages) {
  const std::string dir = fx.dir.str() + "/";
  std::vector<char> index(screens::kPageSize * sizeof(filebase::FileIndexRecord));
  std::vector<char> info(sizeof(filebase::FileInfoRecord));
  const auto start = Clock::now();
  for (int page = 0; page < pages; ++page) {
    const int fdIndex = open((dir + "1.idx").c_str(), O_RDWR);
    const int fdInfo = open((dir + "1.cvn").c_str(), O_RDWR);
    const off_t first = static_cast<off_t>(page) * screens::kPageStep;
    const ssize_t got = pread(fdIndex, index.data(), index.size(),
                              first * static_cast<off_t>(sizeof(filebase::FileIndexRecord)));
    for (ssize_t e = 0; e < got / static_cast<ssize_t>(sizeof(filebase::FileIndexRecord)); ++e) {
      const off_t infoNo = first + e + 1;
      (void)!pread(fdInfo, info.data(), info.size(),
                   infoNo * static_cast<off_t>(sizeof(filebase::FileInfoRecord)));
    }
    close(fdIndex);
    close(fdInfo);
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / pages;
}

void MeasureInProcess(BoardFixture &fx) {
  const int pageDowns = (kFiles - 2) / screens::kPageStep;
  MeasuringBackend backend;
  tui::Toolkit tk{backend};
  for (int i = 0; i < kDownsWithinPage; ++i)
    backend.key(tui::kKeyDown);
  for (int i = 0; i < pageDowns; ++i)
    backend.key(tui::kKeyPgDn);
  backend.key(tui::kKeyEsc);

  const long rssBefore = MaxRssKb();
  screens::FileStatisticsEditor editor(fx.board, tk);
  editor.run();
  const long rssAfter = MaxRssKb();

  // Present 0 is the first page; present i follows key i.
  const auto &cells = backend.cellsChanged;
  long downCells = 0;
  for (int i = 1; i <= kDownsWithinPage; ++i)
    downCells += cells[static_cast<std::size_t>(i)];
  long pgDnCells = 0;
  for (int i = kDownsWithinPage + 1; i <= kDownsWithinPage + pageDowns; ++i)
    pgDnCells += cells[static_cast<std::size_t>(i)];
  double pgDnSeconds = 0;
  for (int i = kDownsWithinPage + 1; i <= kDownsWithinPage + pageDowns; ++i)
    pgDnSeconds +=
        std::chrono::duration<double>(backend.keyDone[static_cast<std::size_t>(i)] -
                                      backend.waitBegins[static_cast<std::size_t>(i - 1)])
            .count();
  pgDnSeconds /= pageDowns;
  const double plainSeconds = PlainReadSecondsPerPage(fx, pageDowns);
  const screens::PageReads &reads = editor.reads();

  std::printf("base: %d files; %d PgDn from the first page to the last (page start %d)\n", kFiles,
              pageDowns, static_cast<int>(editor.pageStart()));
  std::printf("PgDn: %.1f us per key; plain read of the same bytes: %.1f us per page; "
              "ratio %.2f\n",
              pgDnSeconds * 1e6, plainSeconds * 1e6, pgDnSeconds / plainSeconds);
  std::printf("page loads: %lld; per load %.2f index reads, %.2f description reads\n",
              static_cast<long long>(reads.pageLoads),
              static_cast<double>(reads.indexReads) / reads.pageLoads,
              static_cast<double>(reads.infoReads) / reads.pageLoads);
  std::printf("Down within a page reads nothing: %s\n",
              reads.pageLoads == 1 + pageDowns ? "yes" : "NO");
  std::printf("screen cells changed per key: Down %.1f, PgDn %.1f\n",
              static_cast<double>(downCells) / kDownsWithinPage,
              static_cast<double>(pgDnCells) / pageDowns);
  std::printf("peak resident memory: %ld KiB before the run, %ld KiB after\n", rssBefore, rssAfter);
}

// Reads what the terminal side receives until it has been quiet for a while.
long DrainQuiet(int master, int quietMs) {
  long bytes = 0;
  char buffer[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, quietMs) <= 0)
      return bytes;
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0)
      return bytes;
    bytes += got;
  }
}

void RunEditorOnTerminal(BoardFixture &fx) {
  setenv("TERM", "xterm", 1);
  unsetenv("NO_COLOR");
  std::string error;
  {
    auto backend = tui::TerminalBackend::Create(error);
    if (!backend)
      _exit(3);
    tui::Toolkit tk{*backend};
    screens::EditFileStatistics(fx.board, tk);
  }
  _exit(0);
}

void MeasureOnTerminal(BoardFixture &fx) {
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    std::printf("terminal bytes: no pseudo-terminal available (%s)\n", "forkpty failed");
    return;
  }
  if (child == 0)
    RunEditorOnTerminal(fx);

  constexpr int kQuietMs = 300;
  constexpr int kKeys = 5;
  const long firstScreen = DrainQuiet(master, 1500);
  auto perKey = [&](const char *sequence) {
    long total = 0;
    for (int i = 0; i < kKeys; ++i) {
      (void)!write(master, sequence, std::char_traits<char>::length(sequence));
      total += DrainQuiet(master, kQuietMs);
    }
    return static_cast<double>(total) / kKeys;
  };
  const double down = perKey("\x1bOB");
  const double pgDn = perKey("\x1b[6~");
  (void)!write(master, "\x1b", 1);
  DrainQuiet(master, 1500);
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("terminal bytes: the editor could not run on the pseudo-terminal\n");
    return;
  }
  std::printf("terminal bytes (TERM=xterm, 80x25): first screen %ld, Down %.1f per key, "
              "PgDn %.1f per key\n",
              firstScreen, down, pgDn);
}

} // namespace

int main() {
  BoardFixture fx;
  if (!fx.ok()) {
    std::fprintf(stderr, "no temporary directory\n");
    return 1;
  }
  const auto start = Clock::now();
  fx.makeBase(kFiles);
  std::printf("built the base in %.2f s\n",
              std::chrono::duration<double>(Clock::now() - start).count());
  MeasureInProcess(fx);
  MeasureOnTerminal(fx);
  return 0;
}
