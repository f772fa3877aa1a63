// `cvfbedit history [AREA...] [--since DATE]`: what every change removed or overwrote, newest
// first; `cvfbedit undo AREA [ID]`: one entry reversed onto the base as it is now.
#include "cli/base_messages.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/json_document.h"
#include "cli/output.h"
#include "filebase/history.h"
#include "filebase/new_record.h"
#include "filebase/record_update.h"
#include "maintenance/undo.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <regex>

namespace cvfb::cli {

namespace {

using filebase::HistoryEntry;
using filebase::HistoryRecord;

// Gives local time, so the same entry reads differently under another time zone; the JSON
// therefore carries the raw seconds as well. The text takes 19 characters, well within the buffer.
std::string TimeText(int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// YYYY-MM-DD[ HH:MM[:SS]] or MM/DD/YYYY, local time; nullopt when it is neither.
std::optional<int64_t> ParseSince(const std::string &text) {
  std::smatch m;
  std::tm tm{};
  // Both patterns are compiled once and kept. regex_match needs the whole text to fit, so trailing
  // characters make a date invalid.
  static const std::regex iso(R"((\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?)?)");
  static const std::regex dos(R"((\d{2})/(\d{2})/(\d{4}))");
  if (std::regex_match(text, m, iso)) {
    // struct tm counts years from 1900 and months from 0: 2024-03-05 becomes year 124, month 2,
    // day 5.
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    // The time groups are optional, and std::stoi throws on the empty text of an unmatched group,
    // hence the test before each conversion. A date alone means midnight.
    tm.tm_hour = m[4].matched ? std::stoi(m[4]) : 0;
    tm.tm_min = m[5].matched ? std::stoi(m[5]) : 0;
    tm.tm_sec = m[6].matched ? std::stoi(m[6]) : 0;
  } else if (std::regex_match(text, m, dos)) {
    tm.tm_year = std::stoi(m[3]) - 1900;
    tm.tm_mon = std::stoi(m[1]) - 1;
    tm.tm_mday = std::stoi(m[2]);
  } else {
    return std::nullopt;
  }
  // mktime does not reject fields out of range but carries them over: month 13 would quietly
  // become January of the next year. They are refused here first.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 59) {
    return std::nullopt;
  }
  // Lets mktime find out whether daylight saving applied on that date. With 0, a summer date could
  // come out an hour off.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

Json InfoJson(const filebase::FileInfoRecord &info) {
  Json j;
  j["description"] = Utf8(info.description.get());
  j["extendedLines"] = Json::array();
  for (const auto &line : info.extendedLines) {
    j["extendedLines"].push_back(Utf8(line.get()));
  }
  j["uploaderName"] = Utf8(info.uploaderName.get());
  j["uploaderNumber"] = info.uploaderNumber.get();
  j["uploadDate"] = Utf8(info.uploadDate.get());
  j["fileSize"] = info.fileSize.get();
  return j;
}

// A field's value in a description record: a text (code page 437 to UTF-8) or a number.
Json FieldValue(const filebase::InfoFieldPlace &place, const filebase::FileInfoRecord &record) {
  // The field is read straight from the record's bytes, so offset and size must describe the
  // in-memory layout of FileInfoRecord.
  const auto *bytes = reinterpret_cast<const uint8_t *>(&record) + place.offset;
  if (place.text) {
    // A text starts with its length byte. The length is capped at the room in the field: with a
    // size of 9, a length byte of 200 yields 8 characters instead of reading into the next field.
    const std::size_t length = std::min<std::size_t>(bytes[0], place.size - 1);
    return Utf8(std::string(reinterpret_cast<const char *>(bytes + 1), length));
  }
  // Numbers are stored low byte first: the bytes 34 12 (hex) give 0x1234, or 4660. The size must
  // be 1 to 8, as the shift below is undefined for 0.
  uint64_t value = 0;
  for (std::size_t i = 0; i < place.size; ++i) {
    value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  }
  const unsigned unused = 64 - 8 * static_cast<unsigned>(place.size); // sign-extended
  // Moves the field's top bit up to bit 63 and back down, which copies the sign. The bytes FE FF
  // give 0xFFFE; shifted by 48 both ways that becomes -2.
  return static_cast<int64_t>(value << unused) >> unused;
}

// What an overwrite of some fields wrote: each field with its value before and after.
Json FieldsJson(const HistoryRecord &record) {
  // The caller must have checked that `after` is set, as it is dereferenced for each field. `info`
  // holds the values before the change.
  Json fields = Json::array();
  for (const filebase::InfoFieldPlace &place : filebase::InfoFieldsIn(record.written)) {
    fields.push_back({{"field", filebase::RecordFieldName(place.field)},
                      {"before", FieldValue(place, record.info)},
                      {"after", FieldValue(place, *record.after)}});
  }
  return fields;
}

// The keys depend on what the history kept: "fields" alone for a partial overwrite, otherwise the
// full old description or a null one, plus "after" when the new record is known.
Json RecordJson(const HistoryRecord &record) {
  Json j;
  j["fileName"] = Utf8(record.index.fileName.get());
  j["fate"] = Utf8(record.fate);
  if (record.position >= 0) {
    j["recordNumber"] = record.position + 1;
  }
  j["infoRecordNo"] = record.index.infoRecordNo.get();
  if (record.after && !record.written.empty()) {
    // Only the fields the change wrote are known, before and after.
    j["fields"] = FieldsJson(record);
    return j;
  }
  if (record.infoKnown) {
    j.update(InfoJson(record.info));
  } else {
    // A null tells a reader that the old description is unknown, which an empty text would not.
    j["description"] = nullptr;
  }
  if (record.after) {
    j["after"] = InfoJson(*record.after);
  }
  return j;
}

// An id of 0 in `undoes` or `undoneBy` means there is none, and the key is then left out.
// `history` asks for the records; `undo` does not, because it lists them itself together with
// their outcomes.
Json EntryJson(const HistoryEntry &entry, uint64_t undoneBy, bool withRecords) {
  Json j;
  j["id"] = entry.id;
  j["time"] = TimeText(entry.time);
  j["unixTime"] = entry.time;
  j["user"] = entry.user;
  j["kind"] = entry.kind;
  j["action"] = entry.action;
  if (entry.undoes != 0) {
    j["undoes"] = entry.undoes;
  }
  if (undoneBy != 0) {
    j["undoneBy"] = undoneBy;
  }
  j["recordCount"] = entry.records.size();
  if (withRecords) {
    j["records"] = Json::array();
    for (const HistoryRecord &record : entry.records) {
      j["records"].push_back(RecordJson(record));
    }
  }
  return j;
}

// The newest entry that undid each entry, for the entries still undone.
std::map<uint64_t, uint64_t> UndoneBy(const std::vector<HistoryEntry> &entries) {
  const std::vector<uint64_t> undone = filebase::UndoneEntries(entries);
  std::map<uint64_t, uint64_t> by;
  for (const HistoryEntry &entry : entries) {
    // binary_search needs the ids from UndoneEntries in ascending order. Entries run from oldest
    // to newest, so a later undo overwrites an earlier one: if 7 and 9 both undid 3, the map holds
    // 3 -> 9.
    if (entry.undoes != 0 && std::binary_search(undone.begin(), undone.end(), entry.undoes)) {
      by[entry.undoes] = entry.id;
    }
  }
  return by;
}

std::string EntryLine(const HistoryEntry &entry, uint64_t undoneBy) {
  // The singular gets a space in place of the "s", so the action starts in the same column for "1
  // record" and "2 records".
  std::string line = RightColumn(std::to_string(entry.id), 5) + "  " + TimeText(entry.time) + "  " +
                     Column(entry.user, 10) + " " + Column(entry.kind, 9) + " " +
                     RightColumn(std::to_string(entry.records.size()), 5) + " record" +
                     (entry.records.size() == 1 ? " " : "s") + "  " + Utf8(entry.action);
  if (entry.undoes != 0) {
    line += " (undoes " + std::to_string(entry.undoes) + ")";
  }
  if (undoneBy != 0) {
    line += " [undone by " + std::to_string(undoneBy) + "]";
  }
  return line;
}

struct HistoryOptions {
  std::vector<std::string> areas;
  std::string since;
};

// The date is checked before any area is read, so a bad one gives kExitUsage without partial
// output. After that, an unreadable history only costs its own area: the others are still listed
// and the exit code is kExitProblems.
int RunHistory(Session &session, const HistoryOptions &options) {
  std::optional<int64_t> since;
  if (!options.since.empty() && !(since = ParseSince(options.since))) {
    Message("history: --since " + options.since +
            ": not a date (YYYY-MM-DD, YYYY-MM-DD HH:MM or MM/DD/YYYY)");
    return kExitUsage;
  }
  const auto areas = options.areas.empty() ? std::optional(session.allAreas())
                                           : session.resolveAreas(options.areas);
  if (!areas) {
    return kExitRefused;
  }
  Json results = Json::array();
  int failed = 0;
  for (const uint8_t area : *areas) {
    const filebase::HistoryContents history =
        filebase::ReadHistory(session.dos(), session.board().dataDir(), area);
    Json result{{"area", area}};
    if (!history.readable) {
      Message(session.areaLabel(area) + ": its history " +
              Utf8(filebase::HistoryFileName(session.board().dataDir(), area)) + " cannot be read");
      ++failed;
      result["error"] = "the history cannot be read";
      results.push_back(result);
      continue;
    }
    // Worked out from the whole history, before --since narrows the list.
    const auto undoneBy = UndoneBy(history.entries);
    Json entries = Json::array();
    // Holds pointers into `history.entries`, which stays unchanged for the rest of this pass.
    // Walking backwards puts the newest first, and an entry made exactly at the --since time is
    // included.
    std::vector<const HistoryEntry *> shown;
    for (auto it = history.entries.rbegin(); it != history.entries.rend(); ++it) {
      if (!since || it->time >= *since) {
        shown.push_back(&*it);
      }
    }
    // An area with nothing to show gets no heading in the text output, though the JSON still lists
    // it with an empty array.
    if (!session.json() && !shown.empty()) {
      Line(session.areaLabel(area) + ":");
    }
    for (const HistoryEntry *entry : shown) {
      const auto by = undoneBy.find(entry->id);
      const uint64_t undoer = by == undoneBy.end() ? 0 : by->second;
      if (session.json()) {
        entries.push_back(EntryJson(*entry, undoer, true));
      } else {
        Line(EntryLine(*entry, undoer));
      }
    }
    result["entries"] = std::move(entries);
    results.push_back(std::move(result));
  }
  if (session.json()) {
    AddKeys(session.document(),
            Json{{"command", "history"}, {"formatVersion", 1}, {"areas", std::move(results)}});
  }
  return failed > 0 ? kExitProblems : kExitOk;
}

struct UndoOptions {
  std::string area;
  std::optional<uint64_t> id;
};

// Each text continues a message that starts with the area's label. RunUndo replaces the one for a
// base that cannot be opened with the more exact CannotOpenReason.
std::string RefusalText(const maintenance::UndoReport &report, const std::string &historyPath) {
  switch (report.refusal) {
  case maintenance::UndoRefusal::kNone:
    return "";
  case maintenance::UndoRefusal::kNoWorkingRecord:
    return "its record in udstat.cvn could not be read";
  case maintenance::UndoRefusal::kHistoryUnreadable:
    return "its history " + Utf8(historyPath) + " cannot be read";
  case maintenance::UndoRefusal::kNothingToUndo:
    return "its history holds nothing that is not undone";
  case maintenance::UndoRefusal::kNoSuchEntry:
    return "its history holds no entry " + std::to_string(report.entry.id) +
           " (see 'cvfbedit history')";
  case maintenance::UndoRefusal::kBaseCannotBeOpened:
    return "the file base could not be opened";
  case maintenance::UndoRefusal::kBaseTakesNoFiles:
    return "its index names description records the file does not hold; repair it first";
  case maintenance::UndoRefusal::kHistoryNotWritten:
    return "the undo could not be written to the history first (I/O error " +
           std::to_string(report.ioResult) + "); nothing was changed";
  }
  return "";
}

// The 16 spaces match a record line's indent of 2, name column of 12 and gap of 2, so the label
// sits under the outcome. With "now:  " the extended lines start at column 22, under the
// description.
void PrintTexts(const std::string &label, const filebase::FileInfoRecord &info) {
  Line(std::string(16, ' ') + label + Utf8(info.description.get()));
  for (const auto &line : info.extendedLines) {
    if (!line.get().empty()) {
      Line(std::string(16 + label.size(), ' ') + Utf8(line.get()));
    }
  }
}

int RunUndo(Session &session, const UndoOptions &options) {
  const auto area = session.resolveArea(options.area);
  if (!area || !session.selectArea(*area)) {
    return kExitRefused;
  }
  bbsdata::Board &board = session.board();
  maintenance::UndoRequest request;
  // Left empty when no ID was given, which asks for the newest entry that is not undone.
  request.id = options.id;
  request.dryRun = session.dryRun();
  request.action = session.commandLine();
  request.uploaderName = filebase::ReadUploaderName(board.dos, board.config);
  request.dateText = filebase::TodayText(board.dos);
  // The undo is complete when this returns; the rest only reports it. Any refusal is handled
  // first, before the entry and its records are used.
  const maintenance::UndoReport report = maintenance::UndoHistoryEntry(board, request);
  const std::string label = session.areaLabel(*area);
  Json doc{
      {"command", "undo"}, {"formatVersion", 1}, {"area", *area}, {"dryRun", session.dryRun()}};
  if (report.refusal != maintenance::UndoRefusal::kNone) {
    std::string why = RefusalText(report, filebase::HistoryFileName(board.dataDir(), *area));
    if (report.refusal == maintenance::UndoRefusal::kBaseCannotBeOpened) {
      why = CannotOpenReason(session, *area);
    }
    Message(label + ": " + why);
    if (session.json()) {
      doc["outcome"] = "refused";
      doc["error"] = why;
      AddKeys(session.document(), doc);
    }
    return kExitRefused;
  }
  const HistoryEntry &entry = report.entry;
  doc["entry"] = EntryJson(entry, report.undoneBy, false);
  if (!session.json()) {
    Line(label + ": " + (session.dryRun() ? "undo would take back" : "undo of") + " entry " +
         std::to_string(entry.id) + " (" + entry.kind + ", " + TimeText(entry.time) + ", " +
         entry.user + ": " + Utf8(entry.action) + ")");
    // Undoing an entry a second time is allowed and deals with whatever still differs, for
    // instance a record that could not be restored the first time.
    if (report.undoneBy != 0) {
      Line("  entry " + std::to_string(entry.id) + " was undone before, by entry " +
           std::to_string(report.undoneBy) + "; what is not as it was is done now");
    }
  }
  Json records = Json::array();
  for (const maintenance::UndoneRecord &record : report.records) {
    std::string what = maintenance::UndoOutcomeText(record.outcome, session.dryRun());
    if (!record.detail.empty()) {
      what += " (" + Utf8(record.detail) + ")";
    }
    const bool fails = maintenance::UndoOutcomeFails(record.outcome);
    // A record that cannot be undone is reported as a message in both modes, and the loop goes on
    // to the next one.
    if (fails) {
      Message(label + ": " + Utf8(record.name) + ": " + what);
    }
    Json j = RecordJson(record.record);
    j["outcome"] = maintenance::UndoOutcomeName(record.outcome);
    if (!record.detail.empty()) {
      j["detail"] = Utf8(record.detail);
    }
    // "now" shows what the record holds today, so that the user can see which later change kept
    // the old text from coming back.
    if (record.outcome == maintenance::UndoOutcome::kChangedSince && record.now) {
      j["now"] = InfoJson(*record.now);
    }
    records.push_back(std::move(j));
    if (session.json()) {
      continue;
    }
    Line("  " + Column(Utf8(record.name), 12) + "  " + what);
    if (record.outcome == maintenance::UndoOutcome::kChangedSince && record.now && record.then) {
      PrintTexts("now:  ", *record.now);
      PrintTexts("then: ", *record.then);
    }
  }
  doc["records"] = std::move(records);
  // These totals come from the report, and its failures also decide the exit code below.
  doc["undone"] = report.changes();
  doc["cannotUndo"] = report.failures();
  if (report.historyId) {
    doc["historyId"] = *report.historyId;
  }
  if (!report.totalsWritten) {
    Message(label + ": the records are back, but the totals could not be written to udstat.cvn");
  }
  if (session.json()) {
    AddKeys(session.document(), doc);
  } else {
    // Hides the Json array of the same name, whose contents have already been moved into `doc`.
    const std::string records = report.changes() == 1 ? " record" : " records";
    std::string summary = std::to_string(report.changes()) + records +
                          (session.dryRun() ? " would be undone, " : " undone, ") +
                          std::to_string(report.failures()) + " cannot be";
    // An undo is recorded as an entry of its own, so it can be undone in turn with the command
    // printed here.
    if (report.historyId) {
      summary += "; this undo is history entry " + std::to_string(*report.historyId) +
                 " (cvfbedit undo " + std::to_string(*area) + " " +
                 std::to_string(*report.historyId) + " takes it back)";
    }
    Line(summary);
    if (report.failures() > 0) {
      Line("what cannot be undone now can be once its file is back: cvfbedit undo " +
           std::to_string(*area) + " " + std::to_string(entry.id));
    }
  }
  // Totals that could not be written give kExitProblems even when each record was restored.
  return report.failures() > 0 || !report.totalsWritten ? kExitProblems : kExitOk;
}

} // namespace

Command AddHistoryCommand(CLI::App &parent) {
  // Shared with the run callback because CLI11 writes into these fields during parsing, long after
  // this function has ended.
  auto options = std::make_shared<HistoryOptions>();
  Command command;
  command.app = parent.add_subcommand(
      "history", "what every change removed or overwrote in an area's base, newest first "
                 "(--json gives the records too)");
  command.app->add_option("AREA", options->areas, "the areas (default: every area)");
  command.app
      ->add_option("--since", options->since,
                   "only entries from DATE on (YYYY-MM-DD, YYYY-MM-DD HH:MM or MM/DD/YYYY)")
      ->type_name("DATE");
  command.run = [options](Session &session) { return RunHistory(session, *options); };
  return command;
}

Command AddUndoCommand(CLI::App &parent) {
  auto options = std::make_shared<UndoOptions>();
  Command command;
  command.app = parent.add_subcommand(
      "undo", "reverse an entry of the area's history onto the base as it is now (default: "
              "the newest entry that is not undone)");
  command.app->add_option("AREA", options->area, "the area")->required();
  // A callback is used rather than a bound variable so that the optional stays empty unless an ID
  // is really given; no number has to stand for "none".
  command.app->add_option_function<uint64_t>(
      "ID", [options](const uint64_t &id) { options->id = id; },
      "the history entry (see 'cvfbedit history AREA')");
  command.run = [options](Session &session) { return RunUndo(session, *options); };
  return command;
}

} // namespace cvfb::cli
