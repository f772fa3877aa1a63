// The few command-line words a Linux user expects. The editor itself reads no arguments; these
// answer and end before anything else happens, and every other word is ignored.
#pragma once

#include <optional>
#include <string>

namespace cvfb::app {

// The text to print for --help or --version (the first such word wins), or nothing.
std::optional<std::string> CommandLineAnswer(int argc, const char *const *argv);

} // namespace cvfb::app
