// The program's entry: the full screen on a real terminal, or a batch command.
#include "app/startup.h"
#include "cli/command_line.h"
#include "tui/terminal_backend.h"

#include <cstdio>
#include <memory>
#include <string>

using namespace cvfb;

namespace {

void PrintLines(const std::vector<std::string> &lines) {
  for (const std::string &line : lines)
    std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The program itself; main only adds the last handler.
int Run(int argc, char **argv) {
  // Any argument at all is the command line's: a command, --help, --version, or a usage error.
  // Only a bare `cvfbedit` opens the full screen.
  if (argc > 1) {
    return cli::RunCommandLine(argc, argv);
  }

  dos::Dos dos;
  bbsdata::Board board(dos);
  app::Preparation prep = app::PrepareBoard(board);
  if (!prep.proceed) {
    PrintLines(prep.lines);
    return prep.exitCode;
  }

  std::string error;
  std::unique_ptr<tui::TerminalBackend> terminal = tui::TerminalBackend::Create(error);
  if (!terminal) {
    std::fprintf(stderr, "cvfbedit: %s\n", error.c_str());
    return app::kExitNoTerminal;
  }
  tui::Toolkit tk(*terminal);
  bool banner = false;
  int code = app::kExitNormal;
  try {
    code = app::RunEditor(board, tk, banner);
  } catch (const tui::TerminalTooSmallLeft &left) {
    terminal.reset();
    std::fprintf(stderr, "cvfbedit: left: the terminal is %dx%d, the editor needs 80 x 25\n",
                 left.cols, left.lines);
    return app::kExitTerminalTooSmall;
  }
  terminal.reset(); // the terminal is the shell's again before anything is printed
  if (banner)
    PrintLines(app::BannerLines());
  return code;
}

} // namespace

int main(int argc, char **argv) {
  // The terminal backend restores the terminal as it unwinds, before the handler prints.
  return app::RunWithLastHandler([&] { return Run(argc, argv); });
}
