#include "cli/session.h"

#include "cli/exit_codes.h"
#include "cli/json_document.h"
#include "cli/output.h"
#include "dos/host_io.h"

#include <climits>
#include <unistd.h>

namespace cvfb::cli {

namespace {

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

bool IsNumber(const std::string &token) {
  return !token.empty() && token.size() <= 3 &&
         token.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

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
    Message(Utf8(dos_->getEnv("CV").value_or("")) + ": no bbsstats.cvn in the board's home "
                                                    "directory (is CV_DRIVE_<X> set?)");
    return kExitNoConfigInHome;
  }
  dos_->lastIoResult = dos::kIoOk;
  if (!bbsdata::ReadSystemConfig(*dos_, board_.homeDir, board_.config)) {
    Message(Utf8(board_.homeDir) + "bbsstats.cvn could not be opened: WARNING: Couldn't find "
                                   "BBS files. Make sure Corvane BBS has been properly installed, "
                                   "or that you are in the correct directory.");
    return kExitConfigUnreadable;
  }
  return kExitOk;
}

std::vector<uint8_t> Session::allAreas() const {
  std::vector<uint8_t> areas;
  for (unsigned n = 1; n <= board_.config.AreaCount(); ++n) {
    areas.push_back(static_cast<uint8_t>(n));
  }
  return areas;
}

const bbsdata::AreaRecord *Session::record(uint8_t area) {
  if (!recordsRead_) {
    recordsRead_ = true;
    records_.resize(board_.config.AreaCount());
    for (uint8_t n : allAreas()) {
      bbsdata::AreaRecord r;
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
  Message(areaLabel(area) + ": its record in udstat.cvn could not be read");
  return false;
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
