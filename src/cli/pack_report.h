// The pack of one area as the commands run it (pack, and offline after its moves), and how its
// result is told.
#pragma once

#include "cli/output.h"
#include "cli/session.h"

#include <string>
#include <vector>

namespace cvfb::cli {

struct AreaPackResult {
  enum Outcome { kPacked, kRefused, kFailed } outcome = kPacked;
  uint8_t area = 0;
  std::string label;                // "area 7 (Games)"
  std::vector<std::string> dropped; // names whose records went (their files are gone)
  std::string summary;              // the text line
  Json json;
};

// Packs the working base of `area` (with --dry-run: finds what the pack would do); failures
// are printed as messages.
AreaPackResult PackArea(Session &session, uint8_t area);

void PrintPackResult(const AreaPackResult &result);

} // namespace cvfb::cli
