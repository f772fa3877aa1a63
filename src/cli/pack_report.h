// The pack of one area as the commands run it (pack, and offline after its moves), and how its
// result is told.
#pragma once

#include "cli/output.h"
#include "cli/session.h"
#include "maintenance/pack.h"

#include <CLI/CLI.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cvfb::cli {

struct AreaPackResult {
  enum Outcome { kPacked, kRefused, kFailed } outcome = kPacked;
  uint8_t area = 0;
  std::string label;                 // "area 7 (Games)"
  std::vector<std::string> dropped;  // names whose records went (their files are gone)
  std::string summary;               // the text line
  std::optional<uint64_t> historyId; // the entry holding the dropped records
  Json json;
};

// What a command asks of the pack beyond its defaults.
struct PackRequest {
  maintenance::PackGuard guard;
  std::map<std::string, std::string> fates; // files the command took away itself (offline)
};

// `--force` and `--max-drop PCT`, bound to `guard`.
void AddPackGuardOptions(CLI::App &command, maintenance::PackGuard &guard);

// Packs the working base of `area` (with --dry-run: finds what the pack would do); failures
// are printed as messages. The dropped records go to the area's history with the command line.
AreaPackResult PackArea(Session &session, uint8_t area, const PackRequest &request = {});

void PrintPackResult(const AreaPackResult &result);

} // namespace cvfb::cli
