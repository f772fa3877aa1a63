// `cvfbedit check [AREA...|--all]`: every way a base, its area record or its area directory
// disagree with the rules of a file base, found without writing anything.
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/findings.h"
#include "cli/output.h"
#include "maintenance/check.h"

#include <algorithm>
#include <memory>
#include <thread>

namespace cvfb::cli {

namespace {

// The archives are read by several children at once, each under describe's limits: half the
// processors, at most eight, so that a check beside a running board leaves it room.
archive::ArchiveLimits ReadingLimits() {
  archive::ArchiveLimits limits;
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound: 0 gives 1
  // child, 12 processors give 6, and 32 give 16, cut to 8.
  limits.children = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 8);
  return limits;
}

struct CheckOptions {
  AreaSelection selection;
  bool archives = false;
};

// Checks the chosen areas one after another, collecting JSON results or printing lines as it goes,
// and counts findings and unreadable areas for the summary and the exit code.
int Run(Session &session, const CheckOptions &options) {
  const AreaSelection &selection = options.selection;
  const auto areas = ChosenAreas(session, selection);
  // One token that names no area refuses the whole run before any area is checked.
  if (!areas) {
    return kExitRefused;
  }
  Json results = Json::array();
  int64_t findings = 0, withFindings = 0, unreadable = 0;
  for (uint8_t area : *areas) {
    Json result;
    result["area"] = area;
    const std::string label = session.areaLabel(area);
    // Has to come before the checks, which take the area's record from working.currentAreaRecord.
    // An area that fails here is counted apart from the findings, and the run goes on with the
    // next one.
    if (!session.selectArea(area)) {
      ++unreadable;
      result["error"] = "its record in udstat.cvn could not be read";
      results.push_back(std::move(result));
      continue;
    }
    const std::string progress = "check: " + label;
    maintenance::CheckReport report = maintenance::CheckFileBase(
        session.dos(), session.board().dataDir(), area, session.board().working.currentAreaRecord,
        [&](int64_t done, int64_t total) { session.progress().update(progress, done, total); });
    if (options.archives) {
      const std::string reading = "check archives: " + label;
      maintenance::ArchiveCheckReport archives = maintenance::CheckArchives(
          session.dos(), session.board().dataDir(), area, session.board().working.currentAreaRecord,
          [&](int64_t done, int64_t total) { session.progress().update(reading, done, total); },
          ReadingLimits());
      // Archive findings join the base's own before anything is counted, so the totals, the
      // listing and the exit code cover both.
      for (maintenance::Finding &finding : archives.findings) {
        report.findings.push_back(std::move(finding));
      }
      // The key is present only with --archives, which tells "none read" (0) from "not asked for".
      result["archivesRead"] = archives.archivesRead;
    }
    findings += static_cast<int64_t>(report.findings.size());
    withFindings += !report.clean();
    if (session.json()) {
      result["areaName"] = Utf8(session.board().working.currentAreaRecord.areaName.get());
      result["clean"] = report.clean();
      result["indexRecords"] = report.indexRecords;
      Json list = Json::array();
      for (const maintenance::Finding &finding : report.findings) {
        list.push_back(FindingJson(finding));
      }
      result["findings"] = std::move(list);
      results.push_back(std::move(result));
      continue;
    }
    if (report.clean()) {
      Line(label + ": ok");
    }
    for (const maintenance::Finding &finding : report.findings) {
      Line(label + ": " + FindingLine(finding));
    }
  }
  // The progress line is ended before the summary is printed.
  session.progress().finish();
  if (session.json()) {
    session.document()["areas"] = std::move(results);
  } else {
    // The area count includes unreadable ones. With three areas, one of them unreadable and one
    // with two findings, the line reads "3 areas checked, 1 with findings, 2 findings, 1 not
    // read".
    Line(std::to_string(areas->size()) + (areas->size() == 1 ? " area" : " areas") + " checked, " +
         std::to_string(withFindings) + " with findings, " + std::to_string(findings) +
         (findings == 1 ? " finding" : " findings") +
         (unreadable > 0 ? ", " + std::to_string(unreadable) + " not read" : ""));
  }
  // The sum is taken before the comparison, so an unreadable area alone is enough for
  // kExitProblems.
  return findings + unreadable > 0 ? kExitProblems : kExitOk;
}

} // namespace

Command AddCheckCommand(CLI::App &parent) {
  // The parser writes into these options after this function has returned, and the run function
  // reads them later still. Shared ownership keeps them alive for both, and std::function needs a
  // copyable capture.
  auto options = std::make_shared<CheckOptions>();
  Command command;
  command.app = parent.add_subcommand(
      "check", "report every way a base, its area record or its directory disagree with the "
               "rules of a file base; writes nothing (no AREA: every area). Exit 0 when every "
               "area is clean, 1 when something was found");
  // False lets the command stand without an area; ChosenAreas then gives every area.
  AddAreaSelection(*command.app, options->selection, false);
  command.app->add_flag("--archives", options->archives,
                        "also read every listed archive whole (every member, checksums "
                        "verified) in a bounded child; a damaged one is a finding");
  command.run = [options](Session &session) { return Run(session, *options); };
  return command;
}

} // namespace cvfb::cli
