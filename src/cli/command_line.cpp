/*
 * Runs the batch command line from the arguments to the exit code. RunCommandLine sets up the
 * global options, lets each command add its subcommand, parses, and then runs the command that was
 * parsed with a Session of its own. Parse errors are reworded into one line that points to the
 * matching help. After the run it ends the progress line and, where JSON is due, prints the
 * document. The option helpers at the end are shared by the commands: one function adds an option
 * at set-up, and its partner interprets the value once a Session exists.
 */
#include "cli/command_line.h"

#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/json_document.h"
#include "cli/output.h"
#include "text/helpers.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>

namespace cvfb::cli {

namespace {

constexpr const char *kDescription =
    R"(Corvane BBS File Base Editor: the file areas of a Corvane BBS, worked on in the
board's own files, byte for byte, also while the board runs.

Without arguments cvfbedit opens the full-screen editor (80 x 25): change the
working file base, edit file statistics, add files to a base, take files
offline. With a command word it runs that command and never opens the screen.)";

// The exit codes and environment variables here are plain text, so a change to either in the code
// has to be repeated by hand.
constexpr const char *kFooter = R"(
AREA is an area number as the board numbers them, or an area's name (without
regard to case). PATH and DIR are host paths (absolute, or relative to the
working directory) or DOS paths with their drive letter (D:\OFFLINE).

Environment:
  CV              the board's home directory, the one holding bbsstats.cvn,
                  as a DOS path (C:\BBS) or a host path (/srv/bbs)
  CV_DRIVE_<X>    the host directory that DOS drive X: stands for, for
                  example CV_DRIVE_C=/srv/dos/c makes C:\BBS /srv/dos/c/BBS
  CVFBEDIT_HISTORY_DAYS  days an entry of an area's history is kept (183)
  CVFBEDIT_HISTORY_MB    megabytes an area's history may take (8)
  NO_COLOR        when set, the full screen uses its monochrome look
  ESCDELAY        milliseconds the full screen waits for the rest of a key's
                  sequence after ESC (default 200; more for very slow links)

The full screen needs a terminal of at least 80 x 25. While it is smaller the
editor asks for it to be enlarged; Esc, Ctrl-C or F10 there leaves the editor.

Exit codes:
  0   done, nothing wrong (the full screen: normal end, also when the board
      has no active file areas)
  1   the command ran, but something is wrong or incomplete (check found
      problems, some files failed); the full screen: no terminal, or a
      terminal type that cannot be used (unknown, or unable to place the
      cursor, such as dumb)
  2   bbsstats.cvn could not be opened
  3   the command was refused and nothing was changed (the base damaged or
      in use, the area missing, the base full); the full screen: left at the
      request to enlarge a terminal smaller than 80 x 25
  6   CV is not set or empty
  7   the home directory holds no bbsstats.cvn
  64  usage error: an unknown command or option, a missing or extra argument
)";

// Takes the place of the long footer in the help of each command.
constexpr const char *kCommandFooter =
    "\nThe global options (--home, --json, --dry-run, --progress, -q) may stand before or "
    "after\nthe command word; 'cvfbedit --help' lists them, the environment and the exit codes.";

std::string Version() { return std::string("cvfbedit ") + CV_VERSION; }

// One line naming what is wrong, and where to read more: the command's own help when the
// command word is known.
int UsageError(const std::string &what, const std::string &command = "") {
  // For the command "sort" the hint reads "(see 'cvfbedit sort --help')"; with no command it reads
  // "(see 'cvfbedit --help')".
  Message(what + " (see 'cvfbedit " + (command.empty() ? "" : command + " ") + "--help')");
  return kExitUsage;
}

// The first word that is neither a global option nor its value: the command word, if any.
std::string CommandWord(int argc, const char *const *argv) {
  // Starts at 1 to pass over the program name.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // In "--home /srv/bbs list" the value must be skipped, or "/srv/bbs" would be taken for the
    // command word. "--home=/srv/bbs" is a single word starting with a dash and needs no skip. A
    // new global option that takes a separate value has to be added here.
    if (arg == "--home" || arg == "--progress") {
      ++i; // its value follows
    } else if (!arg.empty() && arg[0] != '-') {
      return std::string(arg);
    }
  }
  return {};
}

bool IsCommand(const CLI::App &app, const std::string &word) {
  // The empty filter makes CLI11 return every subcommand defined; without an argument it would
  // return just those parsed.
  for (const CLI::App *sub : app.get_subcommands({})) {
    if (sub->get_name() == word) {
      return true;
    }
  }
  return false;
}

std::string UsageText(const CLI::ParseError &e, const CLI::App &app, int argc,
                      const char *const *argv) {
  // The word is found from the raw arguments, because after a failed parse the parser's own state
  // may not name it.
  const std::string word = CommandWord(argc, argv);
  if (!word.empty() && !IsCommand(app, word)) {
    return "'" + word + "' is not a cvfbedit command";
  }
  // No command word at all: the parser's wording about a missing subcommand is replaced by one
  // that also mentions the full screen.
  if (word.empty() && dynamic_cast<const CLI::RequiredError *>(&e) != nullptr &&
      app.get_subcommands().empty()) {
    return "a command is required (run cvfbedit without arguments for the full screen)";
  }
  return word.empty() ? e.what() : word + ": " + e.what();
}

Command AddHelpCommand(CLI::App &parent) {
  // Shared because the parser fills it in and the run function reads it after this function has
  // returned. The parent is captured by reference, so the app must outlive the command.
  auto topic = std::make_shared<std::string>();
  CLI::App *app = parent.add_subcommand("help", "the help of one command, or of them all");
  app->add_option("COMMAND", *topic, "the command to explain");
  Command command;
  command.app = app;
  command.needsBoard = false;
  command.printsJson = false;
  command.run = [topic, &parent](Session &) {
    if (topic->empty()) {
      // The program's help: App::help() would give the help of the command parsed, `help`.
      std::cout << parent.get_formatter()->make_help(&parent, parent.get_name(),
                                                     CLI::AppFormatMode::Normal);
      return kExitOk;
    }
    for (const CLI::App *sub : parent.get_subcommands({})) {
      if (sub->get_name() == *topic) {
        std::cout << sub->help(parent.get_name());
        return kExitOk;
      }
    }
    // An unknown topic is a usage error, pointing to the help of "help" itself.
    return UsageError("'" + *topic + "' is not a cvfbedit command", "help");
  };
  return command;
}

// The command line as the history records it: words with spaces or quotes quoted.
std::string CommandLineText(int argc, const char *const *argv) {
  // The fixed name stands in for argv[0], so the recorded text does not depend on how the program
  // was started.
  std::string text = "cvfbedit";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    text += ' ';
    // An empty argument is quoted too, as '' in the text; otherwise it would vanish from the
    // record.
    if (!arg.empty() && arg.find_first_of(" \t'\"") == std::string_view::npos) {
      text += arg;
      continue;
    }
    text += '\'';
    for (char c : arg) {
      // A quote cannot stand inside single quotes in a shell, so the quoting is closed, an escaped
      // quote added, and the quoting opened again: it's becomes 'it'\''s'.
      text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    text += '\'';
  }
  return text;
}

} // namespace

// Sums up a run over several items: 3 refused of 3 gives kExitRefused, 1 refused of 3 gives
// kExitProblems, and no refusals or failures give kExitOk. The test on total keeps an empty run,
// where 0 equals 0, from counting as refused.
int CombinedExit(int refused, int failed, int total) {
  if (total > 0 && refused == total) {
    return kExitRefused;
  }
  return refused + failed > 0 ? kExitProblems : kExitOk;
}

int RunCommandLine(int argc, const char *const *argv) {
  // Whether -q was given is known only after parsing, so output starts unsilenced here and
  // BeginRun is called again before the command runs.
  BeginRun(false);
  CLI::App app(kDescription, "cvfbedit");
  app.footer(kFooter);
  app.set_version_flag("-V,--version", Version(), "print the version and end");
  app.get_formatter()->column_width(26);
  app.get_formatter()->label("Subcommands", "Commands");
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");
  GlobalOptions options;
  std::string progress = "auto";
  // Global options may stand before or after the command word: each command passes the
  // options it does not know on to these.
  app.fallthrough();
  app.add_option("--home", options.home, "the board's home directory for this run, instead of CV")
      ->type_name("DIR");
  app.add_flag("--json", options.json, "print one JSON document for the whole run");
  app.add_flag("--dry-run", options.dryRun,
               "do all the reading and checking, print what would be done, write nothing");
  app.add_option("--progress", progress,
                 "a progress line on stderr: auto (on a terminal), "
                 "always or never")
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->type_name("WHEN");
  app.add_flag("-q,--quiet", options.quiet,
               "print nothing when all goes well: no output, no progress line; warnings and "
               "failures still go to stderr");
  // Exactly one command must be given. Without one the parser throws a RequiredError, which
  // UsageText rewords.
  app.require_subcommand(1);

  // CLI11 subcommands inherit settings such as fallthrough and the footer when they are created,
  // so the app has to be configured before this point.
  std::vector<Command> commands;
  commands.push_back(AddAreasCommand(app));
  commands.push_back(AddListCommand(app));
  commands.push_back(AddAddCommand(app));
  commands.push_back(AddPackCommand(app));
  commands.push_back(AddOfflineCommand(app));
  commands.push_back(AddCheckCommand(app));
  commands.push_back(AddRepairCommand(app));
  commands.push_back(AddDupesCommand(app));
  commands.push_back(AddFindCommand(app));
  commands.push_back(AddExportCommand(app));
  commands.push_back(AddDescribeCommand(app));
  commands.push_back(AddEditCommand(app));
  commands.push_back(AddRemoveCommand(app));
  commands.push_back(AddMoveCommand(app));
  commands.push_back(AddImportCommand(app));
  commands.push_back(AddSortCommand(app));
  commands.push_back(AddHistoryCommand(app));
  commands.push_back(AddUndoCommand(app));
  commands.push_back(AddWatchCommand(app));
  commands.push_back(AddHelpCommand(app));
  // Replaces the program's footer, inherited at creation, with the short one.
  for (const Command &command : commands) {
    command.app->footer(kCommandFooter);
    command.app->group("Commands");
  }

  // The help and version requests derive from ParseError, so they must be caught before it;
  // otherwise asking for help would end as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    // The word is passed on only when it is a real command, since an unknown one has no help to
    // point to.
    const std::string word = CommandWord(argc, argv);
    return UsageError(UsageText(e, app, argc, argv), IsCommand(app, word) ? word : "");
  }
  options.commandLine = CommandLineText(argc, argv);
  // The IsMember check has already turned away other words, so the last case can only be "auto".
  options.progress = progress == "always"  ? ProgressMode::kAlways
                     : progress == "never" ? ProgressMode::kNever
                                           : ProgressMode::kAuto;
  for (const Command &command : commands) {
    if (!command.app->parsed()) {
      continue;
    }
    const std::string name = command.app->get_name();
    if (options.json && !command.printsJson) {
      return UsageError(name + ": --json: this command prints text only", name);
    }
    // Asked after parsing, when the command's bound options hold their values.
    if (command.usageError) {
      if (const std::string error = command.usageError(options); !error.empty()) {
        return UsageError(name + ": " + error, name);
      }
    }
    // The copy is changed so that options.json still says whether --json itself was given. The
    // quiet test below relies on that difference for a command that prints JSON by an option of
    // its own.
    GlobalOptions runOptions = options;
    runOptions.json = options.json || (command.jsonOutput && command.jsonOutput());
    // A JSON document asked for is printed under -q too: -q silences the text for people.
    BeginRun(options.quiet && !options.json);
    Session session(runOptions, name);
    // When the board cannot be opened the command is not run, but control still reaches the
    // document below, so a JSON consumer is told of the failure too.
    int code = command.needsBoard ? session.openBoard() : kExitOk;
    if (code == kExitOk) {
      code = command.run(session);
    }
    session.progress().finish();
    // A usage error found while running (a --since that is no date) prints no document, as
    // every usage error.
    if (runOptions.json && !session.wasDocumentPrinted() && code != kExitUsage &&
        !(command.jsonLines && code == kExitOk)) {
      // Skipped when the command has already printed its document, and for a line-by-line command
      // that ended well, whose lines were the output.
      PrintDocument(session.document(), code, command.jsonLines);
    }
    std::fflush(stdout);
    return code;
  }
  return UsageError("a command is required");
}

std::optional<int32_t> SinceDay(Session &session, const std::string &since) {
  // Up to five digits count as days back from today: "0" is today and "30" is thirty days ago. The
  // length limit keeps std::stoi within range, and longer digit strings go on to the date parser.
  if (!since.empty() && since.size() <= 5 &&
      since.find_first_not_of("0123456789") == std::string::npos) {
    const dos::Dos::Date today = session.dos().today();
    return text::DayNumberBefore(today.year, today.month, today.day, std::stoi(since));
  }
  if (const std::optional<int32_t> day = text::DayNumber(since, true))
    return day;
  Message("--since: " + since + " is neither a date (MM/DD/YYYY) nor a number of days");
  return std::nullopt;
}

void AddSinceOption(CLI::App &command, std::string &since) {
  command
      .add_option("--since", since,
                  "only files uploaded on or after DATE (MM/DD/YYYY), or in the last DAYS days "
                  "(0: today)")
      ->type_name("DATE|DAYS");
}

void AddAreaSelection(CLI::App &command, AreaSelection &selection, bool required) {
  // The option pointers belong to the command's app and are copied into the callback, which CLI11
  // runs during parsing. What it throws is therefore caught in RunCommandLine like other parse
  // errors.
  CLI::Option *areas =
      command.add_option("AREA", selection.tokens, "the areas to work on (or --all)");
  CLI::Option *all = command.add_flag("--all", selection.all, "every area of the board");
  // Checked once both are parsed, not by the parser's own exclusion, whose note would stand
  // inside the help's description column.
  command.callback([areas, all, required] {
    if (areas->count() > 0 && all->count() > 0) {
      throw CLI::ExcludesError("AREA", "--all");
    }
    // When an area is not required, giving neither passes and comes to mean every area.
    if (required && areas->count() == 0 && all->count() == 0) {
      throw CLI::RequiredError("AREA or --all");
    }
  });
}

std::optional<std::vector<uint8_t>> ChosenAreas(Session &session, const AreaSelection &selection) {
  // No tokens means all areas here, whatever the command intended. A command that must not default
  // to the whole board has to pass required as true to AddAreaSelection.
  if (selection.all || selection.tokens.empty()) {
    return session.allAreas();
  }
  return session.resolveAreas(selection.tokens);
}

} // namespace cvfb::cli
