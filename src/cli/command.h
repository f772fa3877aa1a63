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
  std::function<std::string(const GlobalOptions &)> usageError;
  // False for commands that need no board (help).
  bool needsBoard = true;
  // False for commands whose output is text only (help): --json is a usage error there.
  bool printsJson = true;
  // True when the command's output is the run's JSON document whatever --json says (export
  // --format json): the document then follows the same contract, on failure too.
  std::function<bool()> jsonOutput;
  // True for a command that runs on and prints one JSON document a line as things happen
  // (watch): its lines are the documents, so a run that ends well adds none, and a failure is
  // told in one line more.
  bool jsonLines = false;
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
Command AddHistoryCommand(CLI::App &parent);
Command AddUndoCommand(CLI::App &parent);
Command AddEditCommand(CLI::App &parent);
Command AddRemoveCommand(CLI::App &parent);
Command AddMoveCommand(CLI::App &parent);
Command AddImportCommand(CLI::App &parent);
Command AddSortCommand(CLI::App &parent);
Command AddWatchCommand(CLI::App &parent);

// `--since DATE|DAYS`: the day from which files count as new (yyyymmdd), or nothing with the
// reason printed when the text is neither a date (MM/DD/YYYY) nor a number of days back.
std::optional<int32_t> SinceDay(Session &session, const std::string &since);
void AddSinceOption(CLI::App &command, std::string &since);

// `AREA...|--all`: the areas a command works on. With neither, `defaultAll` decides.
struct AreaSelection {
  std::vector<std::string> tokens;
  bool all = false;
};
void AddAreaSelection(CLI::App &command, AreaSelection &selection, bool required);
// The areas chosen; nothing when a token named no area (each such is reported).
std::optional<std::vector<uint8_t>> ChosenAreas(Session &session, const AreaSelection &selection);

} // namespace cvfb::cli
