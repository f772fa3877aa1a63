// `cvfbedit repair AREA...|--all [--drop-missing] [--adopt]`: puts right what check finds in a
// base, losing no text: what it drops is printed.
#include "cli/base_messages.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/findings.h"
#include "cli/output.h"
#include "filebase/new_record.h"
#include "maintenance/check.h"
#include "maintenance/repair.h"

#include <memory>

namespace cvfb::cli {

namespace {

// Repairs the chosen areas one after another and reports each as text lines or as an entry in one
// JSON document. AddRepairCommand binds the flags to a shared RepairArguments; Run selects an area
// in the session, lets RepairArea do the repair and work out which findings are left, then prints
// or collects the result. The selection has to come first, because RepairArea works on the board's
// current working state. Two counters, refused and problems, gather the outcomes and decide the
// exit code after the last area.
struct RepairArguments {
  AreaSelection selection;
  bool dropMissing = false;
  bool adopt = false;
};

// These strings are the values of "outcome" in the JSON, so scripts may depend on them; text
// output uses Summary instead. The switch has no default, which lets a compiler warn when an
// enumerator is added without a name.
const char *OutcomeName(maintenance::RepairOutcome outcome) {
  switch (outcome) {
  case maintenance::RepairOutcome::kNothingToDo:
    return "nothing-to-do";
  case maintenance::RepairOutcome::kRepaired:
    return "repaired";
  case maintenance::RepairOutcome::kWouldRepair:
    return "would-repair";
  case maintenance::RepairOutcome::kRefused:
    return "refused";
  case maintenance::RepairOutcome::kFailed:
    return "failed";
  }
  return "";
}

// Builds the subject from whichever parts the change has; a negative position or record number
// means there is none. Name A.ZIP with indexPosition 2 and infoRecordNo 5 gives "A.ZIP (record 3,
// description record 5)"; with an empty name the same numbers stand alone, without brackets.
std::string ChangeSubject(const maintenance::RepairChange &change) {
  std::string subject = Utf8(change.name);
  std::string where;
  // Index positions count from 0 but are shown from 1, as in ChangeJson; description record
  // numbers are shown as they are.
  if (change.indexPosition >= 0) {
    where = "record " + std::to_string(change.indexPosition + 1);
  }
  if (change.infoRecordNo >= 0) {
    where += (where.empty() ? "" : ", ") + std::string("description record ") +
             std::to_string(change.infoRecordNo);
  }
  if (!where.empty()) {
    subject += subject.empty() ? where : " (" + where + ")";
  }
  return subject;
}

Json TextsJson(const maintenance::DescriptionTexts &texts) {
  Json json;
  json["description"] = Utf8(texts.description);
  // Starting from an explicit array keeps a description without extended lines as [] instead of
  // null.
  Json lines = Json::array();
  for (const std::string &line : texts.extendedLines) {
    lines.push_back(Utf8(line));
  }
  json["extendedLines"] = std::move(lines);
  json["uploaderName"] = Utf8(texts.uploaderName);
  json["uploadDate"] = Utf8(texts.uploadDate);
  return json;
}

Json ChangeJson(const maintenance::RepairChange &change) {
  Json json;
  json["action"] = maintenance::RepairActionName(change.action);
  json["fileName"] = Utf8(change.name);
  // Absent numbers become null, so both keys are present in each change: indexPosition 0 gives 1,
  // and -1 gives null. The sizes and texts below are different: their keys are left out when they
  // do not apply.
  json["recordNumber"] = change.indexPosition >= 0 ? Json(change.indexPosition + 1) : Json();
  json["infoRecordNo"] = change.infoRecordNo >= 0 ? Json(change.infoRecordNo) : Json();
  json["detail"] = Utf8(change.detail);
  if (change.action == maintenance::RepairAction::kFileAdopted) {
    json["fileSize"] = change.size;
  }
  if (change.texts) {
    json["texts"] = TextsJson(*change.texts);
  }
  return json;
}

// A dropped description is printed whole, so that nothing a sysop wrote is gone unseen.
void PrintChange(const maintenance::RepairChange &change) {
  Line("  " + std::string(maintenance::RepairActionName(change.action)) + "  " +
       ChangeSubject(change) + ": " + Utf8(change.detail));
  if (!change.texts) {
    return;
  }
  Line("      description: " + Utf8(change.texts->description));
  for (const std::string &line : change.texts->extendedLines) {
    // Blank extended lines are skipped in the text output; TextsJson keeps them, so the JSON has
    // the lines in their full number and order.
    if (!line.empty()) {
      Line("      " + Utf8(line));
    }
  }
  if (!change.texts->uploaderName.empty() || !change.texts->uploadDate.empty()) {
    Line("      uploaded by " + Utf8(change.texts->uploaderName) + " on " +
         Utf8(change.texts->uploadDate));
  }
}

// The area number serves just to spell out the undo command. A repair of area 1 with one change,
// rewritten files and history entry 7 reads "repaired, 1 change; fileCount 12, totalKilobytes 340;
// the old files kept as 1.idx.bak and 1.cvn.bak; undo: cvfbedit undo 1 7", given those totals and
// backup names.
std::string Summary(const maintenance::RepairReport &report, uint8_t area) {
  using maintenance::RepairOutcome;
  const std::string changes =
      std::to_string(report.changes.size()) + (report.changes.size() == 1 ? " change" : " changes");
  const std::string totals = "fileCount " + std::to_string(report.fileCount) + ", totalKilobytes " +
                             std::to_string(report.totalKilobytes);
  switch (report.outcome) {
  case RepairOutcome::kNothingToDo:
    return "nothing to repair";
  case RepairOutcome::kWouldRepair:
    // The backup names appear only when rewritten is set, so a repair that leaves the two files in
    // place does not announce copies. The kRepaired case follows the same rule.
    return "would make " + changes + "; " + totals +
           (report.rewritten ? "; the old files kept as " + Utf8(report.indexBackup) + " and " +
                                   Utf8(report.infoBackup)
                             : "");
  case RepairOutcome::kRepaired:
    return "repaired, " + changes + "; " + totals +
           (report.rewritten ? "; the old files kept as " + Utf8(report.indexBackup) + " and " +
                                   Utf8(report.infoBackup)
                             : "") +
           (report.historyId ? "; undo: cvfbedit undo " + std::to_string(area) + " " +
                                   std::to_string(*report.historyId)
                             : "");
  case RepairOutcome::kRefused:
    return "refused: " + Utf8(report.reason);
  case RepairOutcome::kFailed:
    return "failed: " + Utf8(report.reason);
  }
  return {};
}

struct AreaRepair {
  maintenance::RepairReport report;
  std::vector<maintenance::Finding> left; // what a check finds afterwards
};

// The caller must have selected the area in the session first: RepairFileBase gets no area number,
// just board.working. How the remaining findings are obtained depends on the outcome; for kRefused
// and kFailed the list stays empty, and Run counts those by their outcome.
AreaRepair RepairArea(Session &session, uint8_t area, const RepairArguments &arguments) {
  AreaRepair result;
  bbsdata::Board &board = session.board();
  maintenance::RepairOptions options;
  options.dropMissing = arguments.dropMissing;
  options.adopt = arguments.adopt;
  options.dryRun = session.dryRun();
  options.uploaderName = filebase::ReadUploaderName(board.dos, board.config);
  options.dateText = filebase::TodayText(board.dos);
  options.action = session.commandLine();
  result.report = maintenance::RepairFileBase(board.dos, board.dataDir(), board.working, options);
  using maintenance::RepairOutcome;
  const RepairOutcome outcome = result.report.outcome;
  if (outcome == RepairOutcome::kNothingToDo) {
    // The base is as the repair's own check found it: its findings are what is left.
    result.left = result.report.check.findings;
  } else if (outcome == RepairOutcome::kRepaired) {
    // The check inside the report describes the base before the changes, so its findings cannot
    // serve here. The area is selected again and checked afresh.
    if (session.selectArea(area)) {
      result.left = maintenance::CheckFileBase(board.dos, board.dataDir(), area,
                                               board.working.currentAreaRecord)
                        .findings;
    }
  } else if (outcome == RepairOutcome::kWouldRepair) {
    // What the repair would leave: the findings it is not to fix.
    for (const maintenance::Finding &finding : result.report.check.findings) {
      // A dry run has no repaired base to check, so the remainder is predicted from the first
      // check. With --drop-missing alone, a kFileMissing finding goes and a kFileUnlisted one
      // stays; kFileCountOverLimit stays whatever the flags. A finding kind that repair cannot fix
      // has to be added here, or a dry run will not list it as left.
      const bool stays =
          (finding.kind == maintenance::FindingKind::kFileMissing && !arguments.dropMissing) ||
          (finding.kind == maintenance::FindingKind::kBadFileName && !arguments.dropMissing) ||
          (finding.kind == maintenance::FindingKind::kFileUnlisted && !arguments.adopt) ||
          finding.kind == maintenance::FindingKind::kFileCountOverLimit;
      if (stays) {
        result.left.push_back(finding);
      }
    }
  }
  return result;
}

int Run(Session &session, const RepairArguments &arguments) {
  const auto areas = ChosenAreas(session, arguments.selection);
  if (!areas) {
    return kExitRefused;
  }
  using maintenance::RepairOutcome;
  Json results = Json::array();
  int refused = 0, problems = 0;
  int64_t done = 0;
  for (uint8_t area : *areas) {
    // The count passed is of areas already finished, hence the postfix increment: three areas show
    // 0, 1 and 2 of 3, and finish() after the loop closes the display.
    session.progress().update("repair: area " + std::to_string(area), done++,
                              static_cast<int64_t>(areas->size()));
    const std::string label = session.areaLabel(area);
    Json json;
    json["area"] = area;
    if (!session.selectArea(area)) {
      // An area that cannot be selected counts as refused and the loop goes on, so one bad record
      // does not stop the others. The outcome is written literally because there is no report to
      // take it from; it must match the word in OutcomeName.
      ++refused;
      json["outcome"] = "refused";
      json["error"] = "its record in udstat.cvn could not be read";
      results.push_back(std::move(json));
      continue;
    }
    const AreaRepair result = RepairArea(session, area, arguments);
    const maintenance::RepairReport &report = result.report;
    refused += report.outcome == RepairOutcome::kRefused;
    // The conditions are joined with ||, so an area adds at most 1 however many findings are left.
    // kWouldRepair counts even when nothing would be left, which gives a dry run its exit code 1
    // when something would change.
    problems += report.outcome == RepairOutcome::kFailed || !result.left.empty() ||
                report.outcome == RepairOutcome::kWouldRepair;
    if (report.outcome == RepairOutcome::kRefused || report.outcome == RepairOutcome::kFailed) {
      Message(label + ": " + Utf8(report.reason));
    }
    if (session.json()) {
      json["outcome"] = OutcomeName(report.outcome);
      if (!report.reason.empty()) {
        json["error"] = Utf8(report.reason);
      }
      Json changes = Json::array();
      for (const maintenance::RepairChange &change : report.changes) {
        changes.push_back(ChangeJson(change));
      }
      json["changes"] = std::move(changes);
      json["fileCount"] = report.fileCount;
      json["totalKilobytes"] = report.totalKilobytes;
      // The order is fixed, index backup first and description backup second; the array is empty
      // when the files were not rewritten.
      json["backup"] = report.rewritten
                           ? Json::array({Utf8(report.indexBackup), Utf8(report.infoBackup)})
                           : Json::array();
      Json left = Json::array();
      for (const maintenance::Finding &finding : result.left) {
        left.push_back(FindingJson(finding));
      }
      json["left"] = std::move(left);
      if (report.historyId) {
        json["historyId"] = *report.historyId;
      }
      results.push_back(std::move(json));
      // In JSON mode nothing is printed per area: the entries wait in results and go into the
      // session's document after the loop.
      continue;
    }
    Line(label + ": " + Summary(report, area));
    for (const maintenance::RepairChange &change : report.changes) {
      PrintChange(change);
    }
    for (const maintenance::Finding &finding : result.left) {
      Line("  left  " + FindingLine(finding));
    }
  }
  session.progress().finish();
  if (session.json()) {
    session.document()["dryRun"] = session.dryRun();
    session.document()["areas"] = std::move(results);
  }
  const int total = static_cast<int>(areas->size());
  // The refused code needs every area refused. Two areas both refused return kExitRefused; one
  // refused and one clean give refused + problems = 1, so kExitProblems. An empty selection fails
  // the total > 0 test and ends as kExitOk.
  if (total > 0 && refused == total) {
    return kExitRefused;
  }
  return refused + problems > 0 ? kExitProblems : kExitOk;
}

constexpr const char *kRepairHelp =
    "put right what check finds in the base itself, losing no text: an interrupted pack "
    "finished or undone; a record whose description is missing or shared gets a new one "
    "(\"None.\"); the second record of a file listed twice and the descriptions no record "
    "names are dropped, their texts printed; fileCount and totalKilobytes recounted. The new "
    "base replaces the old as a pack does; the old files stay in the data directory as "
    "n.idx.bak and n.cvn.bak, then n.idx.bak.2 and so on (names no DOS program can make, so "
    "the board never touches them; no backup is ever written over, and those older than the "
    "history's age limit go, the newest three pairs always kept); what a repair drops or "
    "overwrites is in the area's history ('cvfbedit undo AREA'). Exit 0 when every area is "
    "clean afterwards, 1 when something is left (a missing or unlisted file) or failed, 3 when "
    "every area was refused. With --dry-run: exit 1 when anything would change";

} // namespace

Command AddRepairCommand(CLI::App &parent) {
  // The parser keeps references to these fields and fills them in after this function has
  // returned, so they must live on the heap. The run callback holds a copy of the shared pointer,
  // which keeps them alive, and reads them when the command runs.
  auto arguments = std::make_shared<RepairArguments>();
  Command command;
  command.app = parent.add_subcommand("repair", kRepairHelp);
  AddAreaSelection(*command.app, arguments->selection, true);
  command.app->add_flag("--drop-missing", arguments->dropMissing,
                        "drop the records of files missing from the area directory (their "
                        "descriptions printed); without it they are kept, the file may be on an "
                        "offline disk");
  command.app->add_flag("--adopt", arguments->adopt,
                        "register the files of the area directory the base does not list, in "
                        "place, as 'add AREA' with no PATH does");
  command.run = [arguments](Session &session) { return Run(session, *arguments); };
  return command;
}

} // namespace cvfb::cli
