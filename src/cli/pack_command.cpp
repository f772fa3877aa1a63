// `cvfbedit pack AREA...|--all`: the pack of the screens, an interrupted pack finished first.
#include "cli/base_messages.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/pack_report.h"
#include "filebase/new_record.h"
#include "maintenance/pack.h"
#include "maintenance/pack_preview.h"

#include <memory>

namespace cvfb::cli {

namespace {

// Areas are packed one after another, and one that is refused or fails does not stop the rest;
// CombinedExit makes the exit code from both counts and the number of areas.
int Run(Session &session, const AreaSelection &selection, const PackRequest &request) {
  const auto areas = ChosenAreas(session, selection);
  if (!areas) {
    return kExitRefused;
  }
  Json results = Json::array();
  int refused = 0, failed = 0;
  int64_t done = 0;
  for (uint8_t area : *areas) {
    // The old value of `done` is passed, so the progress shows areas already finished: 0 of 3
    // while the first is packed.
    session.progress().update("pack: area " + std::to_string(area), done++,
                              static_cast<int64_t>(areas->size()));
    const AreaPackResult result = PackArea(session, area, request);
    refused += result.outcome == AreaPackResult::kRefused;
    failed += result.outcome == AreaPackResult::kFailed;
    if (session.json()) {
      results.push_back(result.json);
    } else {
      PrintPackResult(result);
    }
  }
  session.progress().finish();
  if (session.json()) {
    session.document()["dryRun"] = session.dryRun();
    session.document()["areas"] = std::move(results);
  }
  return CombinedExit(refused, failed, static_cast<int>(areas->size()));
}

} // namespace

// `request->fates` stays empty for a plain pack, which is what makes a dry run apply the --force
// and --max-drop rules. The run callback holds both shared pointers, keeping alive the fields that
// the parser writes to by reference.
Command AddPackCommand(CLI::App &parent) {
  auto selection = std::make_shared<AreaSelection>();
  auto request = std::make_shared<PackRequest>();
  Command command;
  command.app = parent.add_subcommand(
      "pack", "rebuild bases with only the files still in their directories, totals "
              "recounted (an interrupted pack is finished first)");
  AddAreaSelection(*command.app, *selection, true);
  AddPackGuardOptions(*command.app, request->guard);
  command.run = [selection, request](Session &session) {
    return Run(session, *selection, *request);
  };
  return command;
}

} // namespace cvfb::cli
