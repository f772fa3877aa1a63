/*
 * Looks through the arguments for a help or version word and returns the matching fixed text as a
 * string, leaving the printing and the exit to the caller.
 */
#include "app/command_line.h"

#include <string_view>

namespace cvfb::app {

namespace {

constexpr const char *kVersion = "cvfbedit 1.0 (Corvane BBS File Base Editor v1.0)\n";

// A raw string, so the backslash in C:\BBS and the line breaks print as typed. The exit codes
// listed repeat the kExit constants of startup.h and must change with them.
constexpr const char *kHelp =
    R"(Usage: cvfbedit [--help | --version]

Corvane BBS File Base Editor: a full-screen editor for the file areas of a
Corvane BBS. It works on the board's own files; it takes no other arguments.

Environment:
  CV              the board's home directory, the one holding bbsstats.cvn,
                  as a DOS path (C:\BBS) or a host path (/srv/bbs)
  CV_DRIVE_<X>    the host directory that DOS drive X: stands for, for
                  example CV_DRIVE_C=/srv/dos/c makes C:\BBS /srv/dos/c/BBS
  NO_COLOR        when set, the monochrome look is used
  ESCDELAY        milliseconds to wait for the rest of a key's sequence
                  after ESC (default 200; more for very slow links)

The terminal must be at least 80 x 25. While it is smaller the editor asks
for it to be enlarged; Esc, Ctrl-C or F10 there leaves the editor.

Exit codes:
  0  normal end (also when the board has no active file areas)
  1  no terminal, or a terminal type that cannot be used (unknown, or
     one that cannot place the cursor, such as dumb)
  2  bbsstats.cvn could not be opened
  3  left at the request to enlarge a terminal smaller than 80 x 25
  6  CV is not set or empty
  7  the home directory holds no bbsstats.cvn
)";

} // namespace

std::optional<std::string> CommandLineAnswer(int argc, const char *const *argv) {
  // Starts at 1 to pass over the program's name. Words must match exactly and unknown ones are
  // skipped, so x -V --help answers with the version.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h")
      return std::string(kHelp);
    if (arg == "--version" || arg == "-V")
      return std::string(kVersion);
  }
  return std::nullopt;
}

} // namespace cvfb::app
