// One run of one command against the board: the global options, the board found as the full
// screen finds it, and the areas the command names.
#pragma once

#include "bbsdata/area_record.h"
#include "bbsdata/board.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "dos/dos.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cvfb::cli {

struct GlobalOptions {
  std::string home; // stands in for CV when not empty
  bool json = false;
  bool dryRun = false;
  ProgressMode progress = ProgressMode::kAuto;
  bool quiet = false;
  std::string commandLine; // the whole command line, for the area's history
};

class Session {
public:
  Session(const GlobalOptions &options, std::string command);

  const GlobalOptions &options() const { return options_; }
  bool json() const { return options_.json; }
  bool dryRun() const { return options_.dryRun; }
  const std::string &commandLine() const { return options_.commandLine; }
  dos::Dos &dos() { return *dos_; }
  bbsdata::Board &board() { return board_; }
  ProgressLine &progress() { return progress_; }
  const std::string &command() const { return command_; }

  // The run's JSON document under --json: the command adds its keys, the run prints it once at
  // the end with the exit code (json_document.h). A command that streams a document too large
  // to hold prints it itself and says so.
  Json &document() { return document_; }
  void documentPrinted() { documentPrinted_ = true; }
  bool wasDocumentPrinted() const { return documentPrinted_; }

  // Finds the home directory and reads the system configuration. Returns 0, or the start-up
  // exit code after printing why.
  int openBoard();

  // The area an AREA argument names: its number as the board numbers them, or its name without
  // regard to case. Prints why and returns nothing when no active area matches.
  std::optional<uint8_t> resolveArea(const std::string &token);
  // Resolves every token; nothing when any of them names no area (each such is reported).
  std::optional<std::vector<uint8_t>> resolveAreas(const std::vector<std::string> &tokens);
  std::vector<uint8_t> allAreas() const;

  // Makes `area` the working base and reads its record; false (with the reason printed) when
  // the record cannot be read.
  bool selectArea(uint8_t area);
  // "area 7 (Games)", for messages.
  std::string areaLabel(uint8_t area);

  // A DOS path for a message with the host path it stands for: "C:\BBS\DATA\udstat.cvn
  // (/srv/dos/c/BBS/DATA/udstat.cvn)", or with the variable that would map its drive when none
  // does: "C:\BBS\DATA\udstat.cvn (drive C: is on no host directory: set CV_DRIVE_C)".
  std::string where(const std::string &dosPath) const;
  // Why an area's record cannot be read, naming udstat.cvn where it was looked for; the whole
  // explanation the first time, then "its record in udstat.cvn could not be read".
  std::string areaRecordFailure();

  // A PATH or DIR argument as the DOS layer takes it: a DOS path with its drive letter stays as
  // it is, a host path is made absolute against the working directory.
  static std::string HostOrDosPath(const std::string &argument);

private:
  const bbsdata::AreaRecord *record(uint8_t area);

  GlobalOptions options_;
  std::string command_;
  Json document_;
  bool documentPrinted_ = false;
  std::unique_ptr<dos::Dos> dos_;
  bbsdata::Board board_;
  ProgressLine progress_;
  std::vector<std::optional<bbsdata::AreaRecord>> records_; // by area - 1, read on first use
  bool recordsRead_ = false;
  bool areaRecordFailureTold_ = false;
};

} // namespace cvfb::cli
