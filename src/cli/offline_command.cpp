// `cvfbedit offline AREA NAME... (--to DIR | --delete) [--no-pack]`: take files offline as
// the take-offline dialog does, then pack the base.
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/pack_report.h"
#include "dos/host_io.h"
#include "filebase/base_files.h"
#include "filebase/base_lock.h"
#include "filebase/replace.h"
#include "maintenance/take_offline.h"

#include <memory>

namespace cvfb::cli {

namespace {

// What the take-offline dialog lists: normal, hidden, system and archive files.
constexpr uint8_t kListSearchAttr = 46;

// `toGiven` records that --to stood on the command line whatever its value, so an empty DIR is not
// taken for a missing option. `guard` is handed on to the pack that follows.
struct OfflineOptions {
  std::string area;
  std::vector<std::string> names;
  std::string to;
  bool toGiven = false;
  bool remove = false;
  bool noPack = false;
  maintenance::PackGuard guard;
};

// The same words go to the text line, the stderr message and the "outcome" key of the JSON
// document, so rewording one changes what scripts read.
const char *OutcomeName(maintenance::OfflineOutcome outcome) {
  switch (outcome) {
  case maintenance::OfflineOutcome::kDeleted:
    return "deleted";
  case maintenance::OfflineOutcome::kDeleteFailed:
    return "could not be deleted";
  case maintenance::OfflineOutcome::kMoved:
    return "moved";
  case maintenance::OfflineOutcome::kCopiedOriginalKept:
    return "copied, but the original could not be deleted";
  case maintenance::OfflineOutcome::kCopyFailed:
    return "could not be copied: the original is kept";
  case maintenance::OfflineOutcome::kCopyIncomplete:
    return "the copy was incomplete: removed, the original is kept";
  case maintenance::OfflineOutcome::kSameFile:
    return "the destination is the file itself: nothing done";
  case maintenance::OfflineOutcome::kBadName:
    return "not a file name of the area";
  }
  return "";
}

// A copy whose original could not be deleted counts as a failure, since the file is still in the
// area directory; so does a destination that is the file itself.
bool Succeeded(maintenance::OfflineOutcome outcome) {
  return outcome == maintenance::OfflineOutcome::kDeleted ||
         outcome == maintenance::OfflineOutcome::kMoved;
}

// Each text is written to follow "<area label>: " in the message Run prints. kNone has no text
// because Run asks only after a refusal.
const char *RefusalText(maintenance::OfflineRefusal refusal) {
  switch (refusal) {
  case maintenance::OfflineRefusal::kNone:
    return "";
  case maintenance::OfflineRefusal::kNoWorkingRecord:
    return "its record in udstat.cvn could not be read";
  case maintenance::OfflineRefusal::kBaseCannotBeOpened:
    return "the file base could not be opened";
  case maintenance::OfflineRefusal::kDestinationIsArea:
    return "files cannot be moved into their own directory";
  case maintenance::OfflineRefusal::kBaseInUse:
    return "the file base is in use by another cvfbedit process: nothing was deleted or moved";
  case maintenance::OfflineRefusal::kHistoryNotWritten:
    return "the records of the files could not be written to the area's history, so nothing "
           "was changed";
  }
  return "";
}

// What was done when the pack after the moves could not run: the files are gone from the
// directory, their records stay until a pack drops them.
std::string NotYetPacked(const maintenance::OfflineReport &report) {
  // Each comparison adds 0 or 1; files with another outcome are in neither number. Two files moved
  // and one failed give "2 files moved", and when nothing succeeded the text says "0 files
  // deleted".
  int deleted = 0, moved = 0;
  for (const maintenance::OfflineFile &file : report.files) {
    deleted += file.outcome == maintenance::OfflineOutcome::kDeleted;
    moved += file.outcome == maintenance::OfflineOutcome::kMoved;
  }
  const auto count = [](int n) { return std::to_string(n) + (n == 1 ? " file" : " files"); };
  std::string done = deleted > 0 && moved > 0
                         ? count(deleted) + " deleted, " + count(moved) + " moved"
                     : moved > 0 ? count(moved) + " moved"
                                 : count(deleted) + " deleted";
  return done + "; the base is not yet packed: their records stay until the next pack";
}

// The files of the area directory that the NAMEs match, each once, in the order matched.
std::vector<std::string> MatchedNames(Session &session, const std::string &areaDir,
                                      const std::vector<std::string> &patterns, int &unmatched) {
  std::vector<std::string> names;
  for (const std::string &pattern : patterns) {
    std::vector<dos::DirEntry> found;
    // The pattern is appended to the area directory, so one with a separator or a drive colon
    // could reach another directory. It is not searched for and ends in the same "no file" message
    // as a name that matches nothing.
    if (pattern.find_first_of("\\/:") == std::string::npos) {
      found = session.dos().findFiles(areaDir + pattern, kListSearchAttr);
    }
    if (found.empty()) {
      Message(pattern + ": no file of the area directory " + Utf8(areaDir) + " matches");
      // Added to the caller's count rather than returned, so that the remaining patterns are still
      // tried.
      ++unmatched;
    }
    for (const dos::DirEntry &entry : found) {
      // Patterns may overlap: "*.ZIP A.ZIP" finds A.ZIP twice but lists it once, at the place of
      // its first match. The comparison is exact, on the names findFiles returned.
      if (std::find(names.begin(), names.end(), entry.name) == names.end()) {
        names.push_back(entry.name);
      }
    }
  }
  return names;
}

// The order matters: whatever can refuse the whole run is checked before the first file is
// touched, then files are moved or deleted, and only then is the base packed, because the pack
// drops the records of files no longer in the directory.
int Run(Session &session, const OfflineOptions &options) {
  const auto area = session.resolveArea(options.area);
  // AreaDirectory below is given the board and no area number, so the area has to be selected
  // before it is called.
  if (!area || !session.selectArea(*area)) {
    return kExitRefused;
  }
  bbsdata::Board &board = session.board();
  const std::string areaDir = maintenance::AreaDirectory(board);
  // With --delete the destination stays empty, and the checks on it are skipped.
  const std::string destination =
      options.remove ? std::string() : dos::AddBackslash(Session::HostOrDosPath(options.to));
  if (!options.remove) {
    // Refused once, before anything is copied: a wrong --to is not one failure per file.
    if (const std::string why = maintenance::DestinationProblem(board.dos, destination);
        !why.empty()) {
      Message(session.areaLabel(*area) + ": --to " + Utf8(destination) + " " + why +
              "; nothing was moved");
      return kExitRefused;
    }
  }
  int unmatched = 0;
  const std::vector<std::string> names = MatchedNames(session, areaDir, options.names, unmatched);
  Json &doc = session.document();
  // Set before the branches below, so that the document names the area even when a later step
  // refuses.
  doc["area"] = *area;
  doc["dryRun"] = session.dryRun();
  if (session.dryRun()) {
    // In a real run MoveOrDeleteFiles reports this case as kDestinationIsArea; a dry run never
    // calls it and has to test for itself.
    if (!options.remove && maintenance::IsAreaDirectory(board.dos, areaDir, destination)) {
      Message(session.areaLabel(*area) + ": files cannot be moved into their own directory");
      return kExitRefused;
    }
    Json files = Json::array();
    for (const std::string &name : names) {
      const std::string what =
          options.remove ? "would be deleted" : "would be moved to " + Utf8(destination);
      files.push_back({{"fileName", Utf8(name)}, {"outcome", what}});
      if (!session.json()) {
        Line(Column(Utf8(name), 12) + " " + what);
      }
    }
    doc["files"] = files;
    if (!options.noPack) {
      PackRequest request;
      request.guard = options.guard;
      for (const std::string &name : names) {
        // The preview looks only at whether there are fates at all: with any, it leaves out the
        // guard on dropped records, as these files are meant to go. They are still in the
        // directory now, so its counts do not have them taken off. Keys are upper case.
        request.fates[dos::AsciiUpper(name)] = options.remove ? "deleted" : "moved";
      }
      const AreaPackResult pack = PackArea(session, *area, request);
      doc["pack"] = pack.json;
      if (!session.json()) {
        Line(pack.label + ": then a pack: the records of these files would go");
      }
    }
    return unmatched > 0 ? kExitProblems : kExitOk;
  }
  // The pack that follows must be able to take the lock and keep the board's access to its
  // base: when it could not, nothing is moved or deleted.
  if (!options.noPack) {
    // The lock is asked about first, and the replacement of the base files only when the lock
    // gives no reason against it, so the message names one cause. With --no-pack neither matters
    // and both are skipped.
    std::string why = filebase::LockFileProblem(board.dos, board.dataDir());
    if (why.empty()) {
      why =
          filebase::BaseReplacementRefusal(board.dos, filebase::PackPaths(board.dataDir(), *area));
    }
    if (!why.empty()) {
      Message(session.areaLabel(*area) + ": " + why + "; nothing was moved or deleted");
      return kExitRefused;
    }
  }
  // The flag in the middle is true for a move and false for a delete. The command line goes along
  // as the third argument.
  const maintenance::OfflineReport report = maintenance::MoveOrDeleteFiles(
      board, maintenance::OfflineRequest{names, !options.remove, destination},
      session.commandLine());
  if (report.refusal != maintenance::OfflineRefusal::kNone) {
    Message(session.areaLabel(*area) + ": " + RefusalText(report.refusal));
    return kExitRefused;
  }
  // Starts from the patterns that matched nothing, so one mistyped name gives kExitProblems even
  // when every matched file was dealt with.
  int failed = unmatched;
  Json files = Json::array();
  for (const maintenance::OfflineFile &file : report.files) {
    const bool ok = Succeeded(file.outcome);
    failed += !ok;
    if (!ok) {
      Message(session.areaLabel(*area) + ": " + Utf8(file.name) + ": " + OutcomeName(file.outcome));
    }
    files.push_back({{"fileName", Utf8(file.name)}, {"outcome", OutcomeName(file.outcome)}});
    if (!session.json()) {
      Line(Column(Utf8(file.name), 12) + " " + OutcomeName(file.outcome));
    }
  }
  doc["files"] = files;
  if (report.historyId) {
    doc["historyId"] = *report.historyId;
  }
  // The pack runs even when some files failed. Its fates come from the report of what was done and
  // not from the names asked for.
  if (!options.noPack) {
    PackRequest request;
    request.fates = report.fates;
    request.guard = options.guard;
    const AreaPackResult pack = PackArea(session, *area, request);
    // A refused or failed pack adds one failure, so the exit code shows it even when every file
    // went well.
    failed += pack.outcome != AreaPackResult::kPacked;
    doc["pack"] = pack.json;
    if (!session.json()) {
      PrintPackResult(pack);
    }
    if (pack.outcome != AreaPackResult::kPacked) {
      Message(session.areaLabel(*area) + ": " + NotYetPacked(report));
    }
  }
  return failed > 0 ? kExitProblems : kExitOk;
}

} // namespace

// Run takes a missing --delete as a move and does not check for --to itself; usageError is what
// ensures that exactly one of the two was given. The callbacks share ownership of the options,
// which the parser fills after this function has returned.
Command AddOfflineCommand(CLI::App &parent) {
  auto options = std::make_shared<OfflineOptions>();
  Command command;
  command.app = parent.add_subcommand(
      "offline", "move files to a non-active directory or delete them, as the screen does, "
                 "then pack the base");
  command.app->add_option("AREA", options->area, "the area")->required();
  command.app
      ->add_option("NAME", options->names,
                   "file names of the area directory; DOS wildcards (*.ZIP), any case")
      ->required();
  // The `each` callback fires when the parser handles a value for --to, which is how toGiven is
  // set apart from the text itself.
  command.app->add_option("--to", options->to, "move the files to DIR (or use --delete)")
      ->type_name("DIR")
      ->each([options](const std::string &) { options->toGiven = true; });
  // The two exclude each other; checked below rather than by the parser, whose note on
  // exclusion would stand inside the help's description column.
  command.app->add_flag("--delete", options->remove, "delete the files (or use --to)");
  command.app->add_flag("--no-pack", options->noPack, "leave the base unpacked");
  AddPackGuardOptions(*command.app, options->guard);
  command.usageError = [options](const GlobalOptions &) -> std::string {
    if (!options->toGiven && !options->remove) {
      return "either --to DIR or --delete is required";
    }
    if (options->toGiven && options->remove) {
      return "--to and --delete exclude each other: move the files or delete them";
    }
    return {};
  };
  command.run = [options](Session &session) { return Run(session, *options); };
  return command;
}

} // namespace cvfb::cli
