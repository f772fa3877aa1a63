/*
 * Packs or previews one area's base and turns the outcome into a summary line, a JSON object and
 * messages. PackArea selects the area first, then hands a dry run to Preview or calls PackFileBase
 * and goes through its report from refusals to failures to success. Names of dropped records are
 * gathered by a callback while the pack or preview runs, so FillJson may copy them only
 * afterwards. Reasons for refusal and failure go to stderr at once; PrintPackResult prints the
 * summary when the caller wants text.
 */
#include "cli/pack_report.h"

#include "cli/base_messages.h"
#include "filebase/base_lock.h"
#include "filebase/new_record.h"
#include "filebase/open_writers.h"
#include "maintenance/pack.h"
#include "maintenance/pack_preview.h"

namespace cvfb::cli {

namespace {

// For example "kept 10, dropped 2; fileCount 10, totalKilobytes 512"; new descriptions are named
// only when there are some.
std::string Summary(const maintenance::PackReport &report, bool dryRun) {
  const std::string verb = dryRun ? "would keep " : "kept ";
  std::string text = verb + std::to_string(report.keptRecords) + ", " +
                     (dryRun ? "drop " : "dropped ") + std::to_string(report.droppedRecords);
  if (report.descriptionsMade > 0) {
    text += ", " + std::to_string(report.descriptionsMade) + " new descriptions";
  }
  return text + "; fileCount " + std::to_string(report.fileCount) + ", totalKilobytes " +
         std::to_string(report.totalKilobytes);
}

// "kept" is a number but "dropped" is the list of names, taken from `result` and not from the
// report, so the record callback must have finished.
void FillJson(AreaPackResult &result, const maintenance::PackReport &report) {
  result.json["kept"] = report.keptRecords;
  result.json["dropped"] = result.dropped;
  result.json["descriptionsMade"] = report.descriptionsMade;
  result.json["fileCount"] = report.fileCount;
  result.json["totalKilobytes"] = report.totalKilobytes;
}

// `told`: the reason was printed already.
AreaPackResult Refuse(AreaPackResult result, const std::string &why, bool told = false) {
  if (!told) {
    Message(result.label + ": " + why);
  }
  // The reason is stored for both forms of output, the summary and the "error" key, whether or not
  // it was printed above.
  result.outcome = AreaPackResult::kRefused;
  result.summary = "refused: " + why;
  result.json["outcome"] = "refused";
  result.json["error"] = why;
  return result;
}

std::string GuardRefusal(const maintenance::PackReport &report, const maintenance::PackGuard &guard,
                         const std::string &filePath) {
  const std::string counts = std::to_string(report.droppedRecords) + " of its " +
                             std::to_string(report.listedRecords) + " records";
  if (report.noneListedPresent) {
    // `counts` reads like "5 of its 5 records"; cutting it after "of its " leaves "5 records",
    // which makes "would drop all 5 records".
    return "none of the files the base lists is in the area directory " + Utf8(filePath) +
           " (is it mounted?); a pack would drop all " + counts.substr(counts.find("of its ") + 7) +
           "; nothing was changed (pack with --force to drop them anyway)";
  }
  return "a pack would drop " + counts + ", more than --max-drop " +
         std::to_string(guard.maxDropPercent.value_or(100)) +
         "%; nothing was changed (pack with --force to drop them anyway)";
}

// Judges a preview by its counts alone. A base that loses nothing passes, an empty one included,
// so keptRecords == 0 below means that every listed file is missing.
bool WouldBeRefused(const maintenance::PackReport &report, const maintenance::PackGuard &guard) {
  if (guard.force || report.droppedRecords == 0) {
    return false;
  }
  const int64_t listed = report.keptRecords + report.droppedRecords;
  // Multiplied out to avoid rounding: 3 of 10 dropped is 300 against 250 for a limit of 25,
  // refused; for a limit of 30 it is 300 against 300, allowed. Without --max-drop only the first
  // test counts.
  return report.keptRecords == 0 ||
         (guard.maxDropPercent && report.droppedRecords * 100 > *guard.maxDropPercent * listed);
}

// A successful preview never sets `outcome`, which keeps the value AreaPackResult starts with;
// only Refuse changes it.
AreaPackResult Preview(Session &session, AreaPackResult result, const PackRequest &request) {
  const bbsdata::WorkingArea &working = session.board().working;
  const maintenance::PackPreview preview = maintenance::PreviewPack(
      session.dos(), session.board().dataDir(), working.currentArea,
      working.currentAreaRecord.filePath.get(), [&](const maintenance::PackedRecord &record) {
        if (!record.kept) {
          result.dropped.push_back(Utf8(record.fileName));
        }
      });
  if (!preview.directoryListed) {
    return Refuse(result, "the area directory " + Utf8(working.currentAreaRecord.filePath.get()) +
                              " cannot be listed");
  }
  // An interrupted pack would be finished before packing; the preview cannot pair the files.
  if (preview.read == filebase::BaseReadResult::kPackInterrupted) {
    // The JSON object gets no counts here, so "would-pack" does not promise that "kept" and
    // "dropped" are present.
    result.summary = "an interrupted pack would be finished first, then the base packed";
    result.json["outcome"] = "would-pack";
    return result;
  }
  if (preview.read != filebase::BaseReadResult::kRead) {
    return Refuse(result, BaseReadFailure(session, result.area, preview.read));
  }
  FillJson(result, preview.report);
  // With fates given, the caller expects records to go, so the guard is not applied to the
  // preview.
  if (request.fates.empty() && WouldBeRefused(preview.report, request.guard)) {
    maintenance::PackReport refused = preview.report;
    // GuardRefusal reads these two fields, so they are worked out here from the preview's counts,
    // on a copy that leaves the preview as it was.
    refused.listedRecords = refused.keptRecords + refused.droppedRecords;
    refused.noneListedPresent = refused.keptRecords == 0;
    return Refuse(result,
                  GuardRefusal(refused, request.guard, working.currentAreaRecord.filePath.get()));
  }
  result.summary = Summary(preview.report, true);
  result.json["outcome"] = "would-pack";
  return result;
}

} // namespace

// Both options keep a reference to `guard`, which must outlive the parsing. maxDropPercent stays
// unset unless --max-drop is given, and that differs from 0, under which a single dropped record
// is too many.
void AddPackGuardOptions(CLI::App &command, maintenance::PackGuard &guard) {
  command.add_flag("--force", guard.force,
                   "pack even when none of the listed files is in the area directory, or more "
                   "than --max-drop would be dropped");
  command
      .add_option_function<int>(
          "--max-drop", [&guard](const int &pct) { guard.maxDropPercent = pct; },
          "refuse a pack that would drop more than PCT percent of a base's records (default: "
          "refuse only when every listed file is missing)")
      ->type_name("PCT")
      ->check(CLI::Range(0, 100));
}

AreaPackResult PackArea(Session &session, uint8_t area, const PackRequest &request) {
  AreaPackResult result;
  result.area = area;
  result.label = session.areaLabel(area);
  result.json["area"] = area;
  if (!session.selectArea(area)) {
    return Refuse(result, "its record in udstat.cvn could not be read", true);
  }
  if (session.dryRun()) {
    return Preview(session, result, request);
  }
  bbsdata::Board &board = session.board();
  maintenance::PackOptions options;
  options.uploaderName = filebase::ReadUploaderName(board.dos, board.config);
  options.dateText = filebase::TodayText(board.dos);
  options.history.action = session.commandLine();
  options.history.fates = request.fates;
  options.guard = request.guard;
  // Called during PackFileBase, before it is known whether the pack will stand; the guard's
  // refusal below therefore has to empty the list again.
  options.onRecord = [&](const maintenance::PackedRecord &record) {
    if (!record.kept) {
      result.dropped.push_back(Utf8(record.fileName));
    }
  };
  const maintenance::PackReport report =
      maintenance::PackFileBase(board.dos, board.dataDir(), board.working, options);
  if (report.inUse) {
    // CannotOpenReason is not given the report, so the sharing violation is put into lastIoResult
    // before it is called.
    session.dos().lastIoResult = dos::kIoSharingViolation;
    return Refuse(result, CannotOpenReason(session, area));
  }
  if (!report.heldOpen.empty()) {
    return Refuse(result, filebase::HeldOpenMessage(report.heldOpen));
  }
  if (report.refusedDrop) {
    result.json["refusedBy"] = report.noneListedPresent ? "none-present" : "max-drop";
    result.dropped.clear(); // nothing was dropped
    return Refuse(result, GuardRefusal(report, request.guard,
                                       board.working.currentAreaRecord.filePath.get()));
  }
  if (report.historyFailed) {
    return Refuse(result, "the dropped records could not be written to the area's history "
                          "(I/O error " +
                              std::to_string(report.ioResult) + "); nothing was changed");
  }
  if (report.keptChanging) {
    return Refuse(result, "the board kept rewriting the base while it was packed; nothing was "
                          "changed, try again");
  }
  // The more telling causes come first: a problem with the lock file, then a missing area
  // directory, and only then the general reason.
  if (!report.opened) {
    const std::string lock = filebase::LockFileProblem(session.dos(), board.dataDir());
    if (!lock.empty()) {
      return Refuse(result, lock);
    }
    if (report.ioResult == dos::kIoPathNotFound) {
      return Refuse(result, "the area directory " +
                                Utf8(board.working.currentAreaRecord.filePath.get()) +
                                " cannot be listed");
    }
    return Refuse(result, CannotOpenReason(session, area));
  }
  if (!report.accessRefused.empty()) {
    return Refuse(result, report.accessRefused + "; nothing was changed");
  }
  // Reached only when nothing was refused, so a refused real pack has no counts in its JSON
  // object.
  FillJson(result, report);
  result.historyId = report.historyId;
  // Recorded before the test for failure, so that a pack that failed after writing its history
  // still names the entry.
  if (report.historyId) {
    result.json["historyId"] = *report.historyId;
  }
  // The new base did not take the old one's place: the outcome is a failure, though the counts
  // filled in above stay in the JSON object.
  if (!report.replaced) {
    const std::string why = maintenance::PackFailureText(report);
    Message(result.label + ": " + why);
    result.outcome = AreaPackResult::kFailed;
    result.summary = "failed: " + why;
    result.json["outcome"] = "failed";
    result.json["error"] = why;
    return result;
  }
  result.summary = Summary(report, false);
  if (report.historyId) {
    result.summary +=
        "; undo: cvfbedit undo " + std::to_string(area) + " " + std::to_string(*report.historyId);
  }
  result.json["outcome"] = "packed";
  // A new base in place is a failure all the same when the totals, a flush to the disk or the
  // carrying of the board's writes failed.
  std::string why = !report.totalsWritten && !report.flushFailed
                        ? "packed, but the totals could not be written to udstat.cvn"
                        : maintenance::PackFailureText(report);
  // Here the JSON "outcome" stays "packed", as the new base is in place, and "error" tells what
  // went wrong; the outcome callers count is kFailed all the same.
  if (!why.empty()) {
    Message(result.label + ": " + why);
    result.outcome = AreaPackResult::kFailed;
    result.summary += " (" + why + ")";
    result.json["error"] = why;
  }
  return result;
}

// The names were converted by Utf8 when they were gathered, so they are printed as they are. After
// a refusal by the guard of a real pack the list is empty and only the first line appears.
void PrintPackResult(const AreaPackResult &result) {
  Line(result.label + ": " + result.summary);
  for (const std::string &name : result.dropped) {
    Line("  dropped " + name);
  }
}

} // namespace cvfb::cli
