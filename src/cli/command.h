// A command word of the batch command line. Each command file adds its word with its options to
// the parser and gives back what runs it; the options are bound to state the run function owns.
#pragma once

#include "cli/session.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace cvfb::cli {

struct Command {
  CLI::App *app = nullptr;
  // Runs the command once its arguments are parsed; returns the exit code.
  std::function<int(Session &)> run;
  // A usage error that the parser cannot express (e.g. one of two options required), or "".
  std::function<std::string()> usageError;
  // False for commands that need no board (help).
  bool needsBoard = true;
};

Command AddAreasCommand(CLI::App &parent);
Command AddListCommand(CLI::App &parent);
Command AddAddCommand(CLI::App &parent);
Command AddPackCommand(CLI::App &parent);
Command AddOfflineCommand(CLI::App &parent);
Command AddCheckCommand(CLI::App &parent);
Command AddRepairCommand(CLI::App &parent);
Command AddDupesCommand(CLI::App &parent);
Command AddFindCommand(CLI::App &parent);
Command AddExportCommand(CLI::App &parent);
Command AddDescribeCommand(CLI::App &parent);
Command AddWatchCommand(CLI::App &parent);

// `AREA...|--all`: the areas a command works on. With neither, `defaultAll` decides.
struct AreaSelection {
  std::vector<std::string> tokens;
  bool all = false;
};
void AddAreaSelection(CLI::App &command, AreaSelection &selection, bool required);
// The areas chosen; nothing when a token named no area (each such is reported).
std::optional<std::vector<uint8_t>> ChosenAreas(Session &session, const AreaSelection &selection);

} // namespace cvfb::cli
