// The batch command line: `cvfbedit [global options] COMMAND [ARGS...]`.
#pragma once

namespace cvfb::cli {

// Parses the arguments, runs the command they name and returns its exit code. Usage errors
// print one line on stderr and give 64; --help and --version print and give 0.
int RunCommandLine(int argc, const char *const *argv);

} // namespace cvfb::cli
