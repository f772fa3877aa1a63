// `cvfbedit describe AREA [NAME...] [--force]`: the descriptions of an area's files taken from
// the FILE_ID.DIZ (or DESC.SDI) inside each archive. Also the report of `add --describe`.
#include "cli/base_messages.h"
#include "cli/command.h"
#include "cli/describe_report.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "filebase/base_lock.h"
#include "maintenance/describe.h"
#include "maintenance/take_offline.h"

#include <memory>

namespace cvfb::cli {

namespace {

struct DescribeOptions {
  std::string area;
  std::vector<std::string> names;
  bool force = false;
};

// Refuses with kExitRefused when the area cannot be resolved or selected, its lock file has a
// problem or its base does not open. Past those checks the report decides between kExitOk and
// kExitProblems. A dry run ignores a lock problem, since it writes no records.
int Run(Session &session, const DescribeOptions &options) {
  const auto area = session.resolveArea(options.area);
  if (!area || !session.selectArea(*area)) {
    return kExitRefused;
  }
  bbsdata::Board &board = session.board();
  // The records are written under the area's lock: a lock file no one can take refuses the run
  // before an archive is read, not at each record.
  if (const std::string lock = filebase::LockFileProblem(board.dos, board.dataDir());
      !session.dryRun() && !lock.empty()) {
    Message(session.areaLabel(*area) + ": " + lock);
    return kExitRefused;
  }
  maintenance::DescribeRequest request;
  for (const std::string &name : options.names) {
    // Arguments arrive as UTF-8 while the base holds code page 437, so names are converted here
    // for matching and converted back with Utf8 wherever they are printed.
    request.names.push_back(Cp437(name));
  }
  request.force = options.force;
  request.dryRun = session.dryRun();
  request.action = session.commandLine();
  // The call reads the archives and, unless this is a dry run, writes the records; what follows
  // only reports. The progress callback captures the session by reference.
  const maintenance::DescribeReport report = maintenance::DescribeArea(
      board.dos, board.dataDir(), *area, maintenance::AreaDirectory(board), request,
      [&](std::size_t done, std::size_t total) {
        session.progress().update("describe", static_cast<int64_t>(done),
                                  static_cast<int64_t>(total));
      });
  // Progress has to end before the first message or report line, or the two would mix on the
  // terminal.
  session.progress().finish();
  if (!report.baseOpened) {
    Message(session.areaLabel(*area) + ": " + CannotOpenReason(session, *area));
    return kExitRefused;
  }
  // A name that matches nothing does not stop the run: the other names are still handled, but the
  // exit code becomes kExitProblems.
  for (const std::string &name : report.unmatchedNames) {
    Message(Utf8(name) + ": no file of the base matches");
  }
  Json &doc = session.document();
  doc["area"] = *area;
  doc["dryRun"] = session.dryRun();
  const std::size_t failed = PrintDescribeReport(session, *area, report, doc);
  if (report.historyFailed) {
    Message(session.areaLabel(*area) + ": the descriptions could not be written to the area's "
                                       "history first, so none was written");
  }
  // The id is present only when a history entry was written. JSON gets the bare number, the text
  // output a ready undo command.
  if (report.historyId) {
    doc["historyId"] = *report.historyId;
    if (!session.json()) {
      Line("the old descriptions are history entry " + std::to_string(*report.historyId) +
           "; undo: cvfbedit undo " + std::to_string(*area) + " " +
           std::to_string(*report.historyId));
    }
  }
  // The sum is taken before the comparison, so one unread file or one unmatched name is enough for
  // kExitProblems. A plain file that is no archive counts as neither.
  return failed + report.unmatchedNames.size() > 0 ? kExitProblems : kExitOk;
}

} // namespace

Json DescribedFileJson(const maintenance::DescribedFile &file) {
  // Converted for every outcome but attached below only to a described file, so a reader of the
  // JSON must expect "lines" and its two counts to be absent.
  Json lines = Json::array();
  for (const std::string &line : file.lines) {
    lines.push_back(Utf8(line));
  }
  Json j{{"fileName", Utf8(file.name)},
         {"infoRecordNo", file.infoRecordNo},
         {"outcome", OutcomeText(file)},
         {"described", file.outcome == maintenance::DescribeOutcome::kDescribed},
         {"failed", file.failed()}};
  if (!file.member.empty()) {
    j["member"] = Utf8(file.member);
  }
  if (file.outcome == maintenance::DescribeOutcome::kDescribed) {
    j["lines"] = lines;
    j["linesDropped"] = file.linesDropped;
    j["linesCut"] = file.linesCut;
  }
  return j;
}

// Adds its keys to whatever object the caller passes: `describe` hands in the session's document
// itself, while the output of `add --describe` carries them under a "describe" key.
std::size_t PrintDescribeReport(Session &session, uint8_t area,
                                const maintenance::DescribeReport &report, Json &doc) {
  Json files = Json::array();
  std::size_t failed = 0;
  for (const maintenance::DescribedFile &file : report.files) {
    const bool described = file.outcome == maintenance::DescribeOutcome::kDescribed;
    std::string what = described && session.dryRun() ? "would be described" : OutcomeText(file);
    if (described && file.linesDropped > 0) {
      what += " (" + std::to_string(file.linesDropped) + " lines dropped)";
    }
    // Failures go out as messages in both output modes, in addition to the file's own entry or
    // line.
    if (file.failed()) {
      ++failed;
      Message(session.areaLabel(area) + ": " + Utf8(file.name) + ": " + OutcomeText(file));
    }
    if (session.json()) {
      files.push_back(DescribedFileJson(file));
    } else {
      // The name is padded to 12 characters, the length of a full 8.3 name, so the outcomes line
      // up. front() relies on a described file having at least one line.
      Line(Column(Utf8(file.name), 12) + " " + what +
           (described ? ": " + Utf8(file.lines.front()) : ""));
    }
  }
  const std::size_t describedCount = report.count(maintenance::DescribeOutcome::kDescribed);
  doc["described"] = describedCount;
  doc["failed"] = failed;
  doc["files"] = files;
  if (!session.json()) {
    Line(std::to_string(describedCount) + (describedCount == 1 ? " file" : " files") +
         (session.dryRun() ? " would be described, " : " described, ") + std::to_string(failed) +
         " could not be read");
  }
  return failed;
}

Command AddDescribeCommand(CLI::App &parent) {
  // CLI11 keeps references to these fields and fills them while parsing, after this function has
  // returned. The shared pointer captured by the run callback keeps them alive until then.
  auto options = std::make_shared<DescribeOptions>();
  Command command;
  command.app = parent.add_subcommand(
      "describe", "take the descriptions of an area's files from the FILE_ID.DIZ or DESC.SDI "
                  "inside each archive, for the files still described \"None.\"");
  command.app->add_option("AREA", options->area, "the area")->required();
  command.app->add_option("NAME", options->names,
                          "files of the base, DOS wildcards allowed (default: all)");
  command.app->add_flag("--force", options->force, "replace every description, not only \"None.\"");
  command.run = [options](Session &session) { return Run(session, *options); };
  return command;
}

} // namespace cvfb::cli
