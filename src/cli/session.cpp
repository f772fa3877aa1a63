/*
 * Ties one command to the board: it finds and loads the configuration, turns area arguments into
 * area numbers and words the messages when any of that fails. openBoard fills board_.homeDir and
 * board_.config, which the area methods read, so it has to succeed before they are called. Area
 * records are read in one pass on the first lookup and kept for the session. selectArea doesn't
 * use that cache: it has the record read into board_.working.
 */
#include "cli/session.h"

#include "bbsdata/area_record.h"
#include "cli/exit_codes.h"
#include "cli/json_document.h"
#include "cli/output.h"
#include "dos/host_io.h"

#include <climits>
#include <unistd.h>

namespace cvfb::cli {

namespace {

// Only the exact name CV is replaced; a lookup of CV_DRIVE_C, for instance, still reaches the
// process environment. The returned function holds copies of both captures, so it can outlive this
// call.
dos::EnvLookup EnvironmentWithHome(const std::string &home) {
  dos::EnvLookup process = dos::ProcessEnvironment();
  if (home.empty()) {
    return process;
  }
  return [process, home](std::string_view name) -> std::optional<std::string> {
    if (name == "CV") {
      return home;
    }
    return process(name);
  };
}

// "CV_DRIVE_C" for "C:\BBS".
std::string DriveVariable(const std::string &dosPath) {
  return std::string("CV_DRIVE_") + dos::AsciiUpper(dosPath.substr(0, 1));
}

// The limit of three digits also keeps std::stoul in resolveArea from throwing on a huge number.
// "007" counts as a number, while "0007" is looked up as an area name.
bool IsNumber(const std::string &token) {
  return !token.empty() && token.size() <= 3 &&
         token.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

// Members are initialised in the order the class declares them, and this relies on it: command_
// comes before document_, since the parameter has been moved from by then, and dos_ before board_,
// which is built on *dos_.
Session::Session(const GlobalOptions &options, std::string command)
    : options_(options), command_(std::move(command)), document_(NewDocument(command_)),
      dos_(std::make_unique<dos::Dos>(
          EnvironmentWithHome(options.home.empty() ? std::string() : HostOrDosPath(options.home)))),
      board_(*dos_), progress_(options.quiet ? ProgressMode::kNever : options.progress) {}

int Session::openBoard() {
  const int home = bbsdata::FindHomeDir(*dos_, board_.homeDir);
  if (home == bbsdata::kExitNoHomeVariable) {
    Message("CV is not set: set it (or pass --home) to the board's home directory, the one "
            "holding bbsstats.cvn");
    return kExitNoHomeVariable;
  }
  if (home == bbsdata::kExitNoConfigInHome) {
    const std::string cv = dos_->getEnv("CV").value_or("");
    const std::string config = dos::AddBackslash(cv) + "bbsstats.cvn";
    // When the drive is mapped, the mapping itself may be the wrong part, so the message also
    // offers the drive variable: CV=C:\BBS adds CV_DRIVE_C. When it isn't mapped, where() already
    // names that variable.
    const bool mapped = dos_->hostPath(config).has_value();
    Message("CV=" + Utf8(cv) + ": no " + Utf8(where(config)) +
            ": set CV (or --home) to the board's home directory, the one holding bbsstats.cvn" +
            (mapped && cv.size() >= 2 && cv[1] == ':'
                 ? std::string(", or ") + DriveVariable(cv) + " to the host directory of drive " +
                       cv.substr(0, 2)
                 : ""));
    return kExitNoConfigInHome;
  }
  dos_->lastIoResult = dos::kIoOk;
  if (!bbsdata::ReadSystemConfig(*dos_, board_.homeDir, board_.config)) {
    Message(Utf8(where(board_.homeDir + "bbsstats.cvn")) +
            " could not be opened: WARNING: Couldn't find BBS files. Make sure Corvane BBS has "
            "been properly installed, or that you are in the correct directory.");
    return kExitConfigUnreadable;
  }
  return kExitOk;
}

std::vector<uint8_t> Session::allAreas() const {
  std::vector<uint8_t> areas;
  // The counter is wider than the uint8_t it is stored as, because an 8-bit one would wrap to 0
  // after 255 and never pass a count of 255.
  for (unsigned n = 1; n <= board_.config.AreaCount(); ++n) {
    areas.push_back(static_cast<uint8_t>(n));
  }
  return areas;
}

// The returned pointer points into records_, which is sized once, so it stays valid for the
// session. A record that could not be read leaves an empty slot, gives nullptr and is not tried
// again.
const bbsdata::AreaRecord *Session::record(uint8_t area) {
  if (!recordsRead_) {
    recordsRead_ = true;
    records_.resize(board_.config.AreaCount());
    for (uint8_t n : allAreas()) {
      bbsdata::AreaRecord r;
      // Filling the cache touches every area, so the caller's I/O result is put back after each
      // read; a failure in an unrelated area would otherwise look like the caller's own.
      const uint16_t before = dos_->lastIoResult;
      if (bbsdata::ReadAreaRecord(*dos_, board_.config, n, r)) {
        records_[n - 1] = r;
      }
      dos_->lastIoResult = before;
    }
  }
  if (area == 0 || area > records_.size() || !records_[area - 1]) {
    return nullptr;
  }
  return &*records_[area - 1];
}

std::optional<uint8_t> Session::resolveArea(const std::string &token) {
  const unsigned count = board_.config.AreaCount();
  // A numeric token is never tried as a name: on a board with 20 areas "42" is refused even if an
  // area is called 42.
  if (IsNumber(token)) {
    const unsigned n = static_cast<unsigned>(std::stoul(token));
    if (n >= 1 && n <= count) {
      return static_cast<uint8_t>(n);
    }
    Message("area " + token + ": no such area (the board has " + std::to_string(count) +
            " active file areas)");
    return std::nullopt;
  }
  for (uint8_t n : allAreas()) {
    const bbsdata::AreaRecord *r = record(n);
    if (r && dos::AsciiUpper(Utf8(r->areaName.get())) == dos::AsciiUpper(token)) {
      return n;
    }
  }
  Message("area '" + token + "': no active file area has that name or number");
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> Session::resolveAreas(const std::vector<std::string> &tokens) {
  std::vector<uint8_t> areas;
  bool allFound = true;
  for (const std::string &token : tokens) {
    const auto area = resolveArea(token);
    // The lookup has already run before this test, so each bad token gets its message, not just
    // the first. Repeats are dropped and the first order kept: "3 1 3" gives 3, 1.
    allFound = allFound && area.has_value();
    if (area && std::find(areas.begin(), areas.end(), *area) == areas.end()) {
      areas.push_back(*area);
    }
  }
  if (!allFound) {
    return std::nullopt;
  }
  return areas;
}

bool Session::selectArea(uint8_t area) {
  if (bbsdata::SelectWorkingArea(*dos_, board_.config, area, board_.working)) {
    return true;
  }
  Message(areaLabel(area) + ": " + areaRecordFailure());
  return false;
}

std::string Session::where(const std::string &dosPath) const {
  if (const auto host = dos_->hostPath(dosPath)) {
    return *host == dosPath ? dosPath : dosPath + " (" + *host + ")";
  }
  const bool drive = dosPath.size() >= 2 && dosPath[1] == ':';
  return dosPath + " (drive " + (drive ? dosPath.substr(0, 2) : std::string("?:")) +
         " is on no host directory: set " + (drive ? DriveVariable(dosPath) : "CV_DRIVE_<X>") + ")";
}

std::string Session::areaRecordFailure() {
  if (areaRecordFailureTold_) {
    return "its record in udstat.cvn could not be read";
  }
  areaRecordFailureTold_ = true;
  const std::string path = board_.dataDir() + bbsdata::kAreaFileName;
  // Absence is claimed only if the path maps to the host; for an unmapped drive where() gives the
  // reason instead.
  const bool missing = dos_->hostPath(path).has_value() && !dos_->exists(path);
  return "its record in " + Utf8(where(path)) + " could not be read" +
         (missing ? ": the file is not there (the data directory is the one bbsstats.cvn names)"
                  : "");
}

std::string Session::areaLabel(uint8_t area) {
  const bbsdata::AreaRecord *r = record(area);
  std::string label = "area " + std::to_string(area);
  if (r) {
    label += " (" + Utf8(r->areaName.get()) + ")";
  }
  return label;
}

std::string Session::HostOrDosPath(const std::string &argument) {
  // The drive must be a letter, so "1:x" is taken as a host path and made absolute. Nothing is
  // normalised: "./in" becomes the working directory followed by "/./in".
  const bool dosDrive =
      argument.size() >= 2 && argument[1] == ':' &&
      ((argument[0] >= 'A' && argument[0] <= 'Z') || (argument[0] >= 'a' && argument[0] <= 'z'));
  if (dosDrive || argument.empty() || argument[0] == '/') {
    return argument;
  }
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    return argument;
  }
  return std::string(cwd) + "/" + argument;
}

} // namespace cvfb::cli
