#include "app/command_line.h"
#include "app/version.h"

#include <string_view>

namespace cvfb::app {

namespace {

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

Exit codes:
  0  normal end (also when the board has no active file areas)
  2  bbsstats.cvn could not be opened
  6  CV is not set or empty
  7  the home directory holds no bbsstats.cvn
)";

} // namespace

std::optional<std::string> CommandLineAnswer(int argc, const char *const *argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h")
      return std::string(kHelp);
    if (arg == "--version" || arg == "-V")
      return std::string("cvfbedit ") + kProgramVersion + "\n";
  }
  return std::nullopt;
}

} // namespace cvfb::app
