// `cvfbedit areas`: every file area with its directory and totals.
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "filebase/records.h"

namespace cvfb::cli {

namespace {

// One area's findings, gathered before anything is printed. An empty record marks the area as
// unreadable; error then holds the reason and hostDir stays unset.
struct AreaRow {
  uint8_t number = 0;
  std::optional<bbsdata::AreaRecord> record;
  // Unset when the stored directory has no host path; shown as null in JSON and as "(not on this
  // host)" in text.
  std::optional<std::string> hostDir;
  std::string error; // why the record could not be read
  bool baseExists = false;
};

AreaRow ReadRow(Session &session, uint8_t area) {
  AreaRow row;
  row.number = area;
  dos::Dos &dos = session.dos();
  bbsdata::AreaRecord record;
  if (bbsdata::ReadAreaRecord(dos, session.board().config, area, record)) {
    row.record = record;
    row.hostDir = dos.hostPath(record.filePath.get());
  } else {
    row.error = session.areaRecordFailure();
  }
  const std::string &dataDir = session.board().dataDir();
  // A base counts as present when both its index and its info file exist. This is looked up even
  // if the area record could not be read.
  row.baseExists = dos.exists(filebase::IndexFileName(dataDir, area)) &&
                   dos.exists(filebase::InfoFileName(dataDir, area));
  return row;
}

Json RowJson(const AreaRow &row) {
  Json j;
  j["area"] = row.number;
  // An unreadable area yields just "area" and "error", so a consumer has to test for "error"
  // before using the other keys.
  if (!row.record) {
    j["error"] = row.error;
    return j;
  }
  j["areaName"] = Utf8(row.record->areaName.get());
  j["filePath"] = Utf8(row.record->filePath.get());
  j["hostPath"] = row.hostDir ? Json(*row.hostDir) : Json(nullptr);
  j["fileCount"] = row.record->fileCount.get();
  j["totalKilobytes"] = row.record->totalKilobytes.get();
  j["baseExists"] = row.baseExists;
  return j;
}

std::string RowText(const AreaRow &row) {
  // The widths 3, 30, 6, 10 and 4 and the gaps between them must match the heading line in Run, or
  // the columns no longer line up.
  std::string line = RightColumn(std::to_string(row.number), 3) + "  ";
  if (!row.record) {
    return line + "(" + row.error + ")";
  }
  line += Column(Utf8(row.record->areaName.get()), 30) + " ";
  line += RightColumn(std::to_string(row.record->fileCount.get()), 6) + " ";
  line += RightColumn(std::to_string(row.record->totalKilobytes.get()), 10) + "  ";
  line += Column(row.baseExists ? "yes" : "no", 4) + " ";
  line += Utf8(row.record->filePath.get());
  line += row.hostDir ? " -> " + *row.hostDir : " (not on this host)";
  return line;
}

int Run(Session &session) {
  std::vector<AreaRow> rows;
  for (uint8_t area : session.allAreas()) {
    rows.push_back(ReadRow(session, area));
  }
  int unreadable = 0;
  int64_t files = 0, kilobytes = 0;
  for (const AreaRow &row : rows) {
    // The bool adds 1 for a row without a record and 0 otherwise; such rows add nothing to the
    // totals.
    unreadable += !row.record;
    if (row.record) {
      files += row.record->fileCount.get();
      kilobytes += row.record->totalKilobytes.get();
    }
  }
  if (session.json()) {
    Json list = Json::array();
    for (const AreaRow &row : rows) {
      list.push_back(RowJson(row));
    }
    session.document()["areas"] = std::move(list);
  } else {
    Line("  #  " + Column("Name", 30) + " " + RightColumn("Files", 6) + " " +
         RightColumn("KB", 10) + "  Base Directory");
    for (const AreaRow &row : rows) {
      Line(RowText(row));
    }
    Line(std::to_string(rows.size()) + " areas, " + std::to_string(files) + " files, " +
         std::to_string(kilobytes) + " KB");
  }
  // Told in both output modes, apart from the listing. One unreadable area does not stop the
  // others from being listed, but it makes the exit code kExitProblems.
  for (const AreaRow &row : rows) {
    if (!row.record) {
      Message("area " + std::to_string(row.number) + ": " + row.error);
    }
  }
  return unreadable > 0 ? kExitProblems : kExitOk;
}

} // namespace

Command AddAreasCommand(CLI::App &parent) {
  Command command;
  command.app = parent.add_subcommand(
      "areas", "every file area: number, name, directory (stored and on this host), "
               "totals, whether its base exists");
  command.run = Run;
  return command;
}

} // namespace cvfb::cli
