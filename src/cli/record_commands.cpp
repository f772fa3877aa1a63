// The record commands: `edit`, `rm`, `mv`, `import` and `sort`. Each parses its arguments,
// calls one operation of maintenance/ and prints what it did per file.
#include "cli/base_messages.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/json_document.h"
#include "cli/output.h"
#include "filebase/new_record.h"
#include "maintenance/edit_records.h"
#include "maintenance/import_list.h"
#include "maintenance/move_records.h"
#include "maintenance/record_fields.h"
#include "maintenance/remove_records.h"
#include "maintenance/take_offline.h"
#include "text/cp437.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace cvfb::cli {

namespace {

using filebase::FileIndexRecord;
using filebase::FileInfoRecord;

// "1 file", "2 files".
std::string Counted(std::size_t n, std::string_view noun) {
  // Only n == 1 drops the "s", so 0 gives "0 files". The plural is a bare "s", so pass only nouns
  // that form it that way.
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

// The keys every command's JSON starts with. The commands fill this object in text mode too, but
// hand it to AddKeys only when the session asks for JSON.
Json Document(const char *command, Session &session, uint8_t area) {
  return Json{
      {"command", command}, {"formatVersion", 1}, {"area", area}, {"dryRun", session.dryRun()}};
}

// The texts of a record are held in code page 437, so each goes through Utf8 before it enters the
// JSON. Empty extended lines are not skipped: a line's index in the array is its place in the
// record.
Json RecordJson(const FileInfoRecord &info) {
  Json lines = Json::array();
  for (const auto &line : info.extendedLines)
    lines.push_back(Utf8(line.get()));
  return Json{{"description", Utf8(info.description.get())},
              {"extendedLines", lines},
              {"uploaderName", Utf8(info.uploaderName.get())},
              {"uploaderNumber", info.uploaderNumber.get()},
              {"uploadDate", Utf8(info.uploadDate.get())},
              {"fileSize", info.fileSize.get()}};
}

// Every change goes to the area's history first, the command line as its action.
maintenance::HistoryWriter History(Session &session) {
  return maintenance::AreaHistoryWriter(session.dos(), session.board().dataDir(),
                                        session.commandLine());
}

// The options rm, mv and sort share, since their operations rewrite the whole base. edit and
// import fill requests of their own and take History directly. The uploader name and the date are
// read once here, so one run uses the same values throughout.
maintenance::RewriteOptions Rewrite(Session &session) {
  bbsdata::Board &board = session.board();
  maintenance::RewriteOptions options;
  options.dryRun = session.dryRun();
  options.history = History(session);
  options.uploaderName = filebase::ReadUploaderName(board.dos, board.config);
  options.dateText = filebase::TodayText(board.dos);
  return options;
}

// A command-line text for a field: UTF-8 to code page 437, then the field's rules. The reason
// names the option and, for a character, the character itself.
std::optional<std::string> FieldArgument(const std::string &option, const std::string &utf8,
                                         std::size_t capacity, bool truncate) {
  // This test must stay ahead of the conversion below, which dereferences the result of
  // Utf8ToCp437 without looking: the early return is what keeps a text that cannot be converted
  // away from it. A euro sign, for example, is reported as U+20AC.
  if (const auto missing = text::FirstCharacterWithoutCp437(utf8)) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(*missing));
    Message(option + ": the character " + std::string(code) +
            " has no form in code page 437, the board's character set");
    return std::nullopt;
  }
  std::string error;
  // With truncate set, a text longer than capacity is to be cut instead of refused. The error text
  // is used only when no value comes back, and the caller then gets nullopt with the message
  // already printed.
  const auto text = maintenance::FieldText(*text::Utf8ToCp437(utf8), capacity, truncate, error);
  if (!text)
    Message(option + ": " + error);
  return text;
}

// Names typed on the command line, as the base holds them (code page 437).
std::vector<std::string> BaseNames(const std::vector<std::string> &names) {
  // Patterns with wildcards pass through here as well as plain names. Nothing is checked at this
  // point: a name that matches nothing comes back in the operation's unmatched list and is told by
  // ReportUnmatched.
  std::vector<std::string> out;
  for (const std::string &name : names)
    out.push_back(Cp437(name));
  return out;
}

// Turns the AREA argument into the session's selected area. `area` is written only when both steps
// succeed, and the callers return kExitRefused on false without a message of their own. It has to
// come before any use of board.working, which the operations take as the area to work on.
bool SelectBase(Session &session, const std::string &token, uint8_t &area) {
  const auto found = session.resolveArea(token);
  if (!found || !session.selectArea(*found))
    return false;
  area = *found;
  return true;
}

// Only prints. Whether an unmatched name also affects the exit code is up to the caller, which
// holds the same list in its report.
void ReportUnmatched(Session &session, uint8_t area, const std::vector<std::string> &unmatched) {
  for (const std::string &name : unmatched)
    Message(session.areaLabel(area) + ": " + Utf8(name) + ": no file of the base matches");
}

// ---- edit

struct EditOptions {
  std::string area;
  std::vector<std::string> names;
  // An optional without a value means the option was not given, and EditChanges then leaves that
  // field out of the changes.
  std::optional<std::string> description;
  // One pair of N and TEXT per --line, in the order typed.
  std::vector<std::pair<int, std::string>> lines;
  bool clearExtended = false;
  std::optional<std::string> uploader;
  std::optional<int> uploaderNumber;
  std::optional<std::string> date;
  bool sizeFromFile = false;
  bool allMatches = false;
  bool truncate = false;
};

// The same words serve the text line, the message and the "outcome" key of the JSON, so rewording
// one here changes what scripts read. The dry run alters only kChanged. The switch has no default,
// so a compiler that warns about unhandled enumerators can point out a new one.
const char *EditOutcomeText(maintenance::EditOutcome outcome, bool dryRun) {
  using maintenance::EditOutcome;
  switch (outcome) {
  case EditOutcome::kChanged:
    return dryRun ? "would be changed" : "changed";
  case EditOutcome::kUnchanged:
    return "unchanged: it holds these values already";
  case EditOutcome::kFileMissing:
    return "the file is not in the area's directory: its size is unknown";
  case EditOutcome::kGone:
    return "its record went meanwhile";
  case EditOutcome::kRecordUnreadable:
    return "its description record cannot be read";
  case EditOutcome::kWriteFailed:
    return "its record could not be written";
  case EditOutcome::kInUse:
    return "the base is in use by another cvfbedit process";
  case EditOutcome::kHistoryFailed:
    return "the history could not be written: nothing changed";
  }
  return "";
}

// Turns the options into field changes, or nullopt if one of them is bad. It does not stop at the
// first bad one: `ok` gathers the results, so a wrong --description and a wrong --date are both
// reported in one run.
std::optional<maintenance::FieldChanges> EditChanges(Session &session, const EditOptions &o) {
  using filebase::FileInfoRecord;
  maintenance::FieldChanges changes;
  // The limits come from the record's own field types and so follow its layout; the 50 and 30 in
  // the help texts of AddEditCommand are written by hand and do not. kLine serves the description
  // and the extended lines alike.
  constexpr std::size_t kLine = decltype(FileInfoRecord::description)::kCapacity;
  constexpr std::size_t kName = decltype(FileInfoRecord::uploaderName)::kCapacity;
  bool ok = true;
  if (o.description) {
    changes.description = FieldArgument("--description", *o.description, kLine, o.truncate);
    ok = ok && changes.description;
  }
  // N is used as the index as typed, with no subtraction, and relies on the usageError check of
  // AddEditCommand to be 1 to 5. When the same N is given twice, the later text overwrites the
  // earlier one.
  for (const auto &[n, text] : o.lines) {
    const auto line = FieldArgument("--line " + std::to_string(n), text, kLine, o.truncate);
    ok = ok && line;
    if (line)
      changes.extendedLines[static_cast<std::size_t>(n)] = *line;
  }
  changes.clearExtended = o.clearExtended;
  if (o.uploader) {
    changes.uploaderName = FieldArgument("--uploader", *o.uploader, kName, o.truncate);
    ok = ok && changes.uploaderName;
  }
  // The cast cannot lose anything: the option's range check ends at 32767, the largest int16_t.
  if (o.uploaderNumber)
    changes.uploaderNumber = static_cast<int16_t>(*o.uploaderNumber);
  if (o.date) {
    // "today" takes the date from the board's DOS layer, like the other commands that stamp a
    // date. Wrapping it in std::optional gives both arms one type, so a date NormalDate does not
    // accept arrives as an empty value and is refused below.
    changes.uploadDate = *o.date == "today" ? std::optional(filebase::TodayText(session.dos()))
                                            : maintenance::NormalDate(*o.date);
    if (!changes.uploadDate) {
      Message("--date: " + *o.date + " is no date: MM/DD/YYYY or today");
      ok = false;
    }
  }
  changes.sizeFromFile = o.sizeFromFile;
  if (!ok)
    return std::nullopt;
  return changes;
}

// The options are checked before the area is touched, so a bad field value gives kExitUsage even
// when the AREA is wrong too. After that the order is: select the area, run EditRecords, deal with
// a refusal of the whole request, then report file by file.
int RunEdit(Session &session, const EditOptions &options) {
  const auto changes = EditChanges(session, options);
  if (!changes)
    return kExitUsage;
  uint8_t area = 0;
  if (!SelectBase(session, options.area, area))
    return kExitRefused;
  bbsdata::Board &board = session.board();
  maintenance::EditRequest request;
  request.names = BaseNames(options.names);
  request.allMatches = options.allMatches;
  request.changes = *changes;
  request.dryRun = session.dryRun();
  request.history = History(session);
  const maintenance::EditReport report = maintenance::EditRecords(
      board.dos, board.dataDir(), area, maintenance::AreaDirectory(board), request);
  // Must come before the switch: in the kNoMatch case these lines are the only explanation the
  // user gets, as that case returns without a message.
  ReportUnmatched(session, area, report.unmatched);
  switch (report.refusal) {
  case maintenance::EditRefusal::kNone:
    break;
  case maintenance::EditRefusal::kBaseCannotBeOpened:
    Message(session.areaLabel(area) + ": " + CannotOpenReason(session, area));
    return kExitRefused;
  case maintenance::EditRefusal::kNoMatch:
    return kExitRefused;
  // Here report.files lists the files that matched, not files that were edited. They are joined
  // with commas so that the user can narrow the NAME or add --all-matches.
  case maintenance::EditRefusal::kSeveralMatches: {
    std::string names;
    for (const maintenance::EditedFile &file : report.files)
      names += (names.empty() ? "" : ", ") + Utf8(file.name);
    Message(session.areaLabel(area) + ": " + std::to_string(report.files.size()) +
            " files match (" + names + "); --all-matches edits them all");
    return kExitRefused;
  }
  }
  Json doc = Document("edit", session, area);
  Json files = Json::array();
  int failed = 0;
  for (const maintenance::EditedFile &file : report.files) {
    // kUnchanged counts as success, so running the same edit twice ends with kExitOk both times.
    // Any other outcome raises `failed` and gets a message besides its line in the list.
    const bool ok = file.outcome == maintenance::EditOutcome::kChanged ||
                    file.outcome == maintenance::EditOutcome::kUnchanged;
    const std::string what = EditOutcomeText(file.outcome, session.dryRun());
    if (!ok) {
      ++failed;
      Message(session.areaLabel(area) + ": " + Utf8(file.name) + ": " + what);
    }
    Json fields = Json::array();
    // Grows into the tail of the text line: two fields a and b give ": a, b", so the line ends in
    // "changed: a, b". With no changed field it stays empty and the line ends with the outcome.
    std::string list;
    for (const std::string &field : file.fields) {
      fields.push_back(field);
      list += (list.empty() ? ": " : ", ") + field;
    }
    // position counts from 0 and the output from 1, so the first record of the base is shown as 1.
    // infoRecordNo is passed on as it is.
    Json j{{"fileName", Utf8(file.name)},
           {"recordNumber", file.position + 1},
           {"infoRecordNo", file.infoRecordNo},
           {"outcome", what},
           {"changedFields", fields}};
    // Only a changed or unchanged file carries the "record" key; a reader of the JSON must expect
    // it to be absent for the other outcomes.
    if (ok)
      j["record"] = RecordJson(file.after);
    files.push_back(std::move(j));
    if (!session.json())
      Line(Column(Utf8(file.name), 12) + " " + what + list);
  }
  doc["files"] = std::move(files);
  if (session.json())
    AddKeys(session.document(), doc);
  return failed > 0 ? kExitProblems : kExitOk;
}

// ---- rm

struct RemoveOptions {
  std::string area;
  std::vector<std::string> names;
  bool deleteFiles = false;
};

// In a dry run the words depend on the option alone and the outcome is ignored, so the text says
// what was asked for, not whether a file is there to delete. In a real run each outcome has its
// own text.
std::string RemoveOutcomeText(const maintenance::RemovedFile &file, bool dryRun, bool deleteFiles) {
  if (dryRun)
    return deleteFiles ? "would be removed, the file deleted" : "would be removed, the file kept";
  switch (file.outcome) {
  case maintenance::RemoveOutcome::kRemoved:
    return "removed, the file kept";
  case maintenance::RemoveOutcome::kFileDeleted:
    return "removed, the file deleted";
  case maintenance::RemoveOutcome::kFileNotDeleted:
    return "removed, but the file could not be deleted";
  case maintenance::RemoveOutcome::kNoFile:
    return "removed; there was no file to delete";
  }
  return "";
}

// Why a rewrite through the pack's replace did not happen; "" when it did.
std::string RewriteFailure(Session &session, uint8_t area, const maintenance::RewriteReport &r) {
  // The order of the tests matters. The specific causes come first, and `!replaced` catches
  // whatever else prevented the rewrite; moved up, it would hide them. The last case differs from
  // the rest: the new base is in place, so a non-empty reason does not by itself mean that nothing
  // changed. Callers that must tell the two apart look at pack.replaced, as rm and sort do.
  if (!r.baseOpened)
    return CannotOpenReason(session, area);
  if (r.historyFailed)
    return "the history could not be written: nothing was changed";
  if (r.pack.inUse)
    return "the base is in use by another cvfbedit process: nothing was changed";
  if (r.pack.keptChanging)
    return "the base kept changing other than by uploads: nothing was changed";
  if (!r.pack.replaced)
    return "the base could not be rewritten: nothing was changed";
  if (r.pack.ioResult != dos::kIoOk)
    return "the base was rewritten, but a flush or the totals failed (I/O result " +
           std::to_string(r.pack.ioResult) + ")";
  return {};
}

// The keys are added only when the base was replaced, so a reader must treat them as optional.
// Left out, they cannot be taken for real totals of 0.
void AddTotals(Json &doc, const maintenance::RewriteReport &r) {
  if (r.pack.replaced) {
    doc["fileCount"] = r.pack.fileCount;
    doc["totalKilobytes"] = r.pack.totalKilobytes;
    doc["carriedRecords"] = r.pack.carriedRecords;
  }
}

// Returns kExitRefused when the base was not rewritten and kExitProblems when it was but something
// went wrong on the way. Everything after the checks at the top only reports; the work is done
// inside RemoveRecords.
int RunRemove(Session &session, const RemoveOptions &options) {
  uint8_t area = 0;
  if (!SelectBase(session, options.area, area))
    return kExitRefused;
  bbsdata::Board &board = session.board();
  maintenance::RemoveRequest request;
  request.names = BaseNames(options.names);
  request.deleteFiles = options.deleteFiles;
  request.rewrite = Rewrite(session);
  const maintenance::RemoveReport report =
      maintenance::RemoveRecords(board.dos, board.dataDir(), board.working, request);
  ReportUnmatched(session, area, report.unmatched);
  if (!report.baseOpened) {
    Message(session.areaLabel(area) + ": " + CannotOpenReason(session, area));
    return kExitRefused;
  }
  // No message is needed here: the names that matched nothing have been reported above.
  if (report.files.empty())
    return kExitRefused;
  // A dry run is not asked for a rewrite failure, because RewriteFailure reads a base that was not
  // replaced as an error.
  if (!session.dryRun()) {
    // A reason with pack.replaced set means the records are gone and only a flush or the totals
    // failed. The run then goes on to list the files, and the failure is counted below.
    if (const std::string why = RewriteFailure(session, area, report); !why.empty()) {
      Message(session.areaLabel(area) + ": " + why);
      if (!report.pack.replaced)
        return kExitRefused;
    }
  }
  Json doc = Document("rm", session, area);
  Json files = Json::array();
  // The bracketed condition adds 1 when it is true: two unmatched names and a failed flush start
  // the count at 3. Only zero or not zero matters for the exit code.
  int failed = static_cast<int>(report.unmatched.size()) +
               (!session.dryRun() && report.pack.ioResult != dos::kIoOk);
  for (const maintenance::RemovedFile &file : report.files) {
    const std::string what = RemoveOutcomeText(file, session.dryRun(), options.deleteFiles);
    // Here the record is gone while the file is still on disk, so it counts as a problem. kNoFile
    // does not: nothing was left to delete.
    if (file.outcome == maintenance::RemoveOutcome::kFileNotDeleted) {
      ++failed;
      Message(session.areaLabel(area) + ": " + Utf8(file.name) + ": " + what);
    }
    files.push_back({{"fileName", Utf8(file.name)},
                     {"recordNumber", file.position + 1},
                     {"outcome", what},
                     {"fileDeleted", file.outcome == maintenance::RemoveOutcome::kFileDeleted}});
    if (!session.json())
      Line(Column(Utf8(file.name), 12) + " " + what);
  }
  doc["files"] = std::move(files);
  AddTotals(doc, report);
  if (session.json())
    AddKeys(session.document(), doc);
  return failed > 0 ? kExitProblems : kExitOk;
}

// ---- mv

struct MoveOptions {
  std::string area;
  std::vector<std::string> names;
  std::string to;
};

// Only kMoved has a dry-run wording. For kNotMovedUnlisted and kNotRegistered the record is in
// neither base, and the text sends the user to the history for it, so keep that hint when
// rewording.
std::string MoveOutcomeText(maintenance::MoveOutcome outcome, bool dryRun) {
  using maintenance::MoveOutcome;
  switch (outcome) {
  case MoveOutcome::kMoved:
    return dryRun ? "would be moved" : "moved";
  case MoveOutcome::kNameTaken:
    return "the other area holds a file of that name: not moved";
  case MoveOutcome::kNoFile:
    return "the file is not in the area's directory: not moved";
  case MoveOutcome::kTargetFull:
    return "the other area's base is full: not moved";
  case MoveOutcome::kNotMoved:
    return "the file could not be moved: it stays, listed in this area";
  case MoveOutcome::kNotMovedUnlisted:
    return "the file could not be moved nor its record put back: its record is in the history";
  case MoveOutcome::kNotRegistered:
    return "the file moved, but its record could not be written: its record is in the history";
  case MoveOutcome::kOriginalKept:
    return "moved, but the original could not be deleted";
  }
  return "";
}

// Resolves the target first, so a wrong --to ends the command before the source area is selected.
// MoveRecords then does the work, and the rest maps its report to messages, JSON and an exit code.
int RunMove(Session &session, const MoveOptions &options) {
  const auto target = session.resolveArea(options.to);
  if (!target)
    return kExitRefused;
  uint8_t area = 0;
  if (!SelectBase(session, options.area, area))
    return kExitRefused;
  bbsdata::Board &board = session.board();
  // The target gets a WorkingArea of its own because board.working holds the source that
  // SelectBase selected, and MoveRecords needs both at once. Its record must be loaded before the
  // request is filled, which takes the target directory from it.
  bbsdata::WorkingArea to;
  if (!bbsdata::SelectWorkingArea(board.dos, board.config, *target, to)) {
    Message(session.areaLabel(*target) + ": its record in udstat.cvn could not be read");
    return kExitRefused;
  }
  maintenance::MoveRequest request;
  request.names = BaseNames(options.names);
  request.targetDosDir = to.currentAreaRecord.filePath.get();
  request.rewrite = Rewrite(session);
  const maintenance::MoveReport report =
      maintenance::MoveRecords(board.dos, board.dataDir(), board.working, to, request);
  // These refusals concern the whole request, so they end the command before any name is looked
  // at.
  switch (report.refusal) {
  case maintenance::MoveRefusal::kNone:
    break;
  case maintenance::MoveRefusal::kSameArea:
    Message(session.areaLabel(area) + ": files cannot be moved into their own area");
    return kExitRefused;
  case maintenance::MoveRefusal::kTargetBaseUnusable:
    Message(session.areaLabel(*target) + ": the file base cannot be opened or is damaged");
    return kExitRefused;
  case maintenance::MoveRefusal::kTargetDirectoryGone:
    Message(session.areaLabel(*target) + ": its directory " +
            Utf8(to.currentAreaRecord.filePath.get()) + " cannot be listed");
    return kExitRefused;
  }
  ReportUnmatched(session, area, report.unmatched);
  if (!report.baseOpened) {
    Message(session.areaLabel(area) + ": " + CannotOpenReason(session, area));
    return kExitRefused;
  }
  if (report.files.empty())
    return kExitRefused;
  // Files with one of these three outcomes were turned down, so they give no reason to rewrite the
  // source base. If that holds for all files, asking RewriteFailure would report the missing
  // rewrite as an error of its own, on top of the messages per file.
  const bool anyMovable = std::any_of(report.files.begin(), report.files.end(), [](const auto &f) {
    return f.outcome != maintenance::MoveOutcome::kNameTaken &&
           f.outcome != maintenance::MoveOutcome::kNoFile &&
           f.outcome != maintenance::MoveOutcome::kTargetFull;
  });
  if (!session.dryRun() && anyMovable) {
    // Unlike rm, this prints the reason and goes on even when the base was not replaced: each
    // file's outcome still has to be told, and the exit code follows from the count of moved
    // files.
    if (const std::string why = RewriteFailure(session, area, report); !why.empty())
      Message(session.areaLabel(area) + ": " + why);
  }
  Json doc = Document("mv", session, area);
  doc["toArea"] = *target;
  Json files = Json::array();
  int failed = static_cast<int>(report.unmatched.size());
  int moved = 0;
  for (const maintenance::MovedFile &file : report.files) {
    const bool ok = file.outcome == maintenance::MoveOutcome::kMoved;
    const std::string what = MoveOutcomeText(file.outcome, session.dryRun());
    // kOriginalKept counts as moved and also as failed. One kMoved and one kOriginalKept give
    // moved 2 and failed 1, hence kExitProblems and not kExitRefused.
    moved += ok || file.outcome == maintenance::MoveOutcome::kOriginalKept;
    if (!ok) {
      ++failed;
      Message(session.areaLabel(area) + ": " + Utf8(file.name) + ": " + what);
    }
    files.push_back({{"fileName", Utf8(file.name)},
                     {"recordNumber", file.position + 1},
                     {"outcome", what},
                     {"moved", file.moved()}});
    if (!session.json())
      Line(Column(Utf8(file.name), 12) + " " + what);
  }
  // The target's totals matter only once a file has arrived there, so without a move or in a dry
  // run the flag is not looked at.
  if (!session.dryRun() && !report.targetTotalsWritten && moved > 0) {
    ++failed;
    Message(session.areaLabel(*target) + ": the totals in udstat.cvn could not be written");
  }
  doc["files"] = std::move(files);
  AddTotals(doc, report);
  if (session.json())
    AddKeys(session.document(), doc);
  // Tested ahead of `failed`, since a real run that moved nothing is a refusal and not a partial
  // success. The JSON has been added by then and still says why for each file. A dry run skips
  // this and is judged by its failures alone.
  if (moved == 0 && !session.dryRun())
    return kExitRefused;
  return failed > 0 ? kExitProblems : kExitOk;
}

// ---- import

struct ImportOptions {
  std::string area;
  std::string file;
  // Both defaults are also the values RunImport falls back to when it maps the text to an enum, so
  // a change here needs the same change there.
  std::string format = "auto";
  std::string encoding = "cp437";
  bool update = false;
  bool addMissing = false;
};

// The wording for people. kUnparsable and kFailed carry the line's own reason in the text; the
// JSON has that reason under a key of its own.
std::string ImportOutcomeText(const maintenance::ImportedLine &line, bool dryRun) {
  using maintenance::ImportOutcome;
  switch (line.outcome) {
  case ImportOutcome::kSet:
    return dryRun ? "would be set" : "set";
  case ImportOutcome::kKept:
    return "kept: it has a description";
  case ImportOutcome::kNotInBase:
    return "not in the base";
  case ImportOutcome::kNotInDirectory:
    return "not in the area's directory";
  case ImportOutcome::kAdded:
    return dryRun ? "would be added" : "added";
  case ImportOutcome::kUnparsable:
    return "unparsable: " + line.why;
  case ImportOutcome::kNoDescription:
    return "no description";
  case ImportOutcome::kBaseFull:
    return "the base is full: not added";
  case ImportOutcome::kFailed:
    return "failed: " + line.why;
  }
  return "";
}

// Fixed keys for scripts, apart from the wording above. They do not tell a dry run from a real
// one: both give "set", and the document's "dryRun" key makes the difference.
const char *OutcomeKey(maintenance::ImportOutcome outcome) {
  using maintenance::ImportOutcome;
  switch (outcome) {
  case ImportOutcome::kSet:
    return "set";
  case ImportOutcome::kKept:
    return "kept";
  case ImportOutcome::kNotInBase:
    return "notInBase";
  case ImportOutcome::kNotInDirectory:
    return "notInDirectory";
  case ImportOutcome::kAdded:
    return "added";
  case ImportOutcome::kUnparsable:
    return "unparsable";
  case ImportOutcome::kNoDescription:
    return "noDescription";
  case ImportOutcome::kBaseFull:
    return "baseFull";
  case ImportOutcome::kFailed:
    return "failed";
  }
  return "";
}

// Reads the whole list before it selects the area, so an unreadable file ends the command without
// touching a base. ImportList then decides on each line, and its report is turned into one entry
// per line and a summary of counts.
int RunImport(Session &session, const ImportOptions &options) {
  const std::string path = Session::HostOrDosPath(options.file);
  const std::optional<std::string> host = session.dos().hostPath(path);
  // Binary mode keeps the bytes as they are, which matters because the encoding is settled later
  // by the request. value_or only gives the stream something to open; a path without a host form
  // is refused below in any case.
  std::ifstream in(host.value_or(path), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // The test is on `in`, not on `bytes`. Copying an empty file sets the fail bit of `bytes` only,
  // so an empty list passes and is imported as an empty text, while a file that did not open is
  // refused.
  if (!host || !in) {
    Message(options.file + ": the list cannot be read");
    return kExitRefused;
  }
  uint8_t area = 0;
  if (!SelectBase(session, options.area, area))
    return kExitRefused;
  bbsdata::Board &board = session.board();
  maintenance::ImportRequest request;
  request.list = bytes.str();
  request.listName = options.file;
  // The last arm takes every other text. The IsMember check on the option leaves only "auto" for
  // it, and likewise only "cp437" for the encoding.
  request.format = options.format == "files.bbs"      ? maintenance::ListFormat::kFilesBbs
                   : options.format == "descript.ion" ? maintenance::ListFormat::kDescriptIon
                                                      : maintenance::ListFormat::kAuto;
  request.encoding = options.encoding == "utf-8" ? maintenance::ListEncoding::kUtf8
                                                 : maintenance::ListEncoding::kCp437;
  request.update = options.update;
  request.addMissing = options.addMissing;
  request.dryRun = session.dryRun();
  request.uploaderName = filebase::ReadUploaderName(board.dos, board.config);
  request.dateText = filebase::TodayText(board.dos);
  request.history = History(session);
  const maintenance::ImportReport report =
      maintenance::ImportList(board.dos, board.dataDir(), board.working, request);
  if (!report.baseOpened) {
    Message(session.areaLabel(area) + ": " + CannotOpenReason(session, area));
    return kExitRefused;
  }
  Json doc = Document("import", session, area);
  // Taken from the report, not from the option, so that with "auto" the JSON still names one of
  // the two formats.
  doc["format"] =
      report.format == maintenance::ListFormat::kDescriptIon ? "descript.ion" : "files.bbs";
  Json lines = Json::array();
  int failed = 0;
  for (const maintenance::ImportedLine &line : report.lines) {
    const std::string what = ImportOutcomeText(line, session.dryRun());
    // Of the outcomes a line can have, only these two count toward kExitProblems. A description
    // that was kept or a name that is not in the base is an ordinary result.
    const bool bad = line.outcome == maintenance::ImportOutcome::kFailed ||
                     line.outcome == maintenance::ImportOutcome::kUnparsable;
    if (bad) {
      ++failed;
      Message(options.file + ":" + std::to_string(line.lineNumber) + ": " + what);
    }
    Json j{{"line", line.lineNumber},
           {"fileName", Utf8(line.name)},
           {"outcome", OutcomeKey(line.outcome)}};
    // The first text is the description and the rest are extended lines: three texts give one
    // description and two entries in extendedLines. front() needs at least one text, which is why
    // other outcomes, such as an unparsable line, must not get in here.
    if (line.outcome == maintenance::ImportOutcome::kSet ||
        line.outcome == maintenance::ImportOutcome::kAdded) {
      j["description"] = Utf8(line.lines.front());
      Json extended = Json::array();
      for (std::size_t k = 1; k < line.lines.size(); ++k)
        extended.push_back(Utf8(line.lines[k]));
      j["extendedLines"] = extended;
      j["linesDropped"] = line.linesDropped;
    }
    if (!line.why.empty())
      j["reason"] = line.why;
    lines.push_back(std::move(j));
    if (!session.json())
      Line("line " + RightColumn(std::to_string(line.lineNumber), 5) + "  " +
           Column(Utf8(line.name), 12) + " " + what);
  }
  using maintenance::ImportOutcome;
  doc["lines"] = std::move(lines);
  doc["set"] = report.count(ImportOutcome::kSet);
  doc["added"] = report.count(ImportOutcome::kAdded);
  doc["kept"] = report.count(ImportOutcome::kKept);
  doc["notInBase"] = report.count(ImportOutcome::kNotInBase);
  doc["unparsable"] = report.count(ImportOutcome::kUnparsable);
  doc["failed"] = report.count(ImportOutcome::kFailed);
  // Counts as one more failure, so the exit code shows it even when every line of the list went
  // well.
  if (!report.totalsWritten) {
    ++failed;
    Message(session.areaLabel(area) + ": the totals in udstat.cvn could not be written");
  }
  // The summary adds both kinds of missing name: 2 not in the base and 1 not in the directory
  // print as "3 not found".
  if (session.json())
    AddKeys(session.document(), doc);
  else
    Line(Counted(report.count(ImportOutcome::kSet), "description") +
         (session.dryRun() ? " would be set, " : " set, ") +
         Counted(report.count(ImportOutcome::kAdded), "file") + " added, " +
         std::to_string(report.count(ImportOutcome::kKept)) + " kept, " +
         std::to_string(report.count(ImportOutcome::kNotInBase) +
                        report.count(ImportOutcome::kNotInDirectory)) +
         " not found, " + std::to_string(report.count(ImportOutcome::kUnparsable)) + " unparsable");
  return failed > 0 ? kExitProblems : kExitOk;
}

// ---- sort

struct SortOptions {
  std::string area;
  std::string by;
  bool reverse = false;
};

// Sorts the selected area's base through SortBase and prints the resulting order. In a dry run the
// same order is shown, with "would be sorted" in the closing line.
int RunSort(Session &session, const SortOptions &options) {
  uint8_t area = 0;
  if (!SelectBase(session, options.area, area))
    return kExitRefused;
  bbsdata::Board &board = session.board();
  maintenance::SortRequest request;
  // kName is the last arm and so the fallback; the option's IsMember check lets nothing but "name"
  // reach it.
  request.key = options.by == "date"       ? maintenance::SortKey::kDate
                : options.by == "size"     ? maintenance::SortKey::kSize
                : options.by == "uploader" ? maintenance::SortKey::kUploader
                                           : maintenance::SortKey::kName;
  request.reverse = options.reverse;
  request.rewrite = Rewrite(session);
  const maintenance::SortReport report =
      maintenance::SortBase(board.dos, board.dataDir(), board.working, request);
  // A dry run rewrites nothing, so a missing rewrite is no failure there. A base that could not be
  // opened is, and the second half of the condition lets it through to RewriteFailure.
  if (!session.dryRun() || !report.baseOpened) {
    if (const std::string why = RewriteFailure(session, area, report); !why.empty()) {
      Message(session.areaLabel(area) + ": " + why);
      if (!report.pack.replaced)
        return kExitRefused;
    }
  }
  Json doc = Document("sort", session, area);
  doc["by"] = options.by;
  doc["reverse"] = options.reverse;
  doc["recordsMoved"] = report.moved;
  Json files = Json::array();
  // The index in `order` plus 1 is the record number in the sorted base, so the first name listed
  // is record 1.
  for (std::size_t i = 0; i < report.order.size(); ++i)
    files.push_back({{"recordNumber", i + 1}, {"fileName", Utf8(report.order[i])}});
  doc["files"] = std::move(files);
  AddTotals(doc, report);
  if (session.json()) {
    AddKeys(session.document(), doc);
  } else {
    for (std::size_t i = 0; i < report.order.size(); ++i)
      Line(RightColumn(std::to_string(i + 1), 5) + "  " + Utf8(report.order[i]));
    Line(session.areaLabel(area) + (session.dryRun() ? ": would be sorted by " : ": sorted by ") +
         options.by + (options.reverse ? ", reversed" : "") + "; " +
         std::to_string(report.order.size()) + " records, " + std::to_string(report.moved) +
         " in a new place" +
         (report.pack.carriedRecords > 0
              ? ", " + std::to_string(report.pack.carriedRecords) + " uploads meanwhile kept last"
              : ""));
  }
  // The failures that left the base unreplaced have returned above; what remains is a base that
  // was sorted but had an error in a flush or the totals.
  return !session.dryRun() && report.pack.ioResult != dos::kIoOk ? kExitProblems : kExitOk;
}

} // namespace

// The options live in a shared_ptr because CLI11 keeps references to them and fills them at parse
// time, after this function has returned. The lambdas hold copies of the pointer and so keep the
// storage alive; a local struct would dangle. The other Add functions follow the same pattern.
Command AddEditCommand(CLI::App &parent) {
  auto o = std::make_shared<EditOptions>();
  Command command;
  command.app = parent.add_subcommand(
      "edit", "change fields of a file's record: only the fields given, onto the record as it "
              "is now");
  CLI::App &app = *command.app;
  app.add_option("AREA", o->area, "the area")->required();
  app.add_option("NAME", o->names, "the file: a name of the base, DOS wildcards allowed")
      ->required();
  app.add_option("--description", o->description, "the description (50 characters)")
      ->type_name("TEXT");
  // Each --line takes two values, which CLI11 puts into one pair of the vector. Its N is not
  // checked here but in usageError below.
  app.add_option("--line", o->lines, "extended line N (1 to 5) becomes TEXT; repeatable")
      ->type_name("N TEXT");
  app.add_flag("--clear-extended", o->clearExtended,
               "empty the five extended lines (before any --line)");
  app.add_option("--uploader", o->uploader, "the uploader's name (30 characters)")
      ->type_name("NAME");
  app.add_option("--uploader-number", o->uploaderNumber, "the uploader's user number")
      ->type_name("N")
      ->check(CLI::Range(0, 32767));
  app.add_option("--date", o->date, "the upload date: MM/DD/YYYY or today")->type_name("DATE");
  app.add_flag("--size-from-file", o->sizeFromFile, "the size of the file in the area's directory");
  app.add_flag("--all-matches", o->allMatches, "edit every file the NAME matches");
  app.add_flag("--truncate", o->truncate, "cut a text too long for its field instead of refusing");
  // Holds the checks that span options or look inside a pair. --all-matches and --truncate are not
  // in the second test because they change no field: given alone, they are still "nothing to
  // change". EditChanges depends on the range check when it uses N as an index.
  command.usageError = [o](const GlobalOptions &) -> std::string {
    for (const auto &[n, text] : o->lines)
      if (n < 1 || n > 5)
        return "--line: N must be 1 to 5";
    if (!o->description && o->lines.empty() && !o->clearExtended && !o->uploader &&
        !o->uploaderNumber && !o->date && !o->sizeFromFile)
      return "nothing to change: give at least one field option";
    return {};
  };
  command.run = [o](Session &session) { return RunEdit(session, *o); };
  return command;
}

Command AddRemoveCommand(CLI::App &parent) {
  auto o = std::make_shared<RemoveOptions>();
  Command command;
  command.app = parent.add_subcommand(
      "rm", "remove files' records from the base, keeping the files unless --delete-file");
  command.app->add_option("AREA", o->area, "the area")->required();
  command.app->add_option("NAME", o->names, "names of the base, DOS wildcards allowed")->required();
  command.app->add_flag("--delete-file", o->deleteFiles,
                        "delete the files from the area's directory too");
  command.run = [o](Session &session) { return RunRemove(session, *o); };
  return command;
}

// NAME takes as many words as are given, so the target area stands behind an option of its own,
// and a required one.
Command AddMoveCommand(CLI::App &parent) {
  auto o = std::make_shared<MoveOptions>();
  Command command;
  command.app =
      parent.add_subcommand("mv", "move files with their records (every field) into another area");
  command.app->add_option("AREA", o->area, "the area the files are in")->required();
  command.app->add_option("NAME", o->names, "names of the base, DOS wildcards allowed")->required();
  command.app->add_option("--to", o->to, "the area to move them into")
      ->type_name("AREA")
      ->required();
  command.run = [o](Session &session) { return RunMove(session, *o); };
  return command;
}

// When --format or --encoding is absent, CLI11 leaves the member untouched and the default from
// ImportOptions stands. The accepted texts must match those RunImport compares with: one added
// only here would silently act as the default.
Command AddImportCommand(CLI::App &parent) {
  auto o = std::make_shared<ImportOptions>();
  Command command;
  command.app =
      parent.add_subcommand("import", "set descriptions from a FILES.BBS or DESCRIPT.ION list");
  command.app->add_option("AREA", o->area, "the area")->required();
  command.app->add_option("FILE", o->file, "the list (a host or DOS path)")->required();
  command.app->add_option("--format", o->format, "files.bbs, descript.ion or auto (the default)")
      ->check(CLI::IsMember({"files.bbs", "descript.ion", "auto"}));
  command.app->add_flag("--update", o->update, "replace any description, not only \"None.\"");
  command.app->add_flag("--add-missing", o->addMissing,
                        "register listed files of the area's directory that the base lacks");
  command.app
      ->add_option("--encoding", o->encoding,
                   "the list's characters: cp437 (the default) "
                   "or utf-8")
      ->check(CLI::IsMember({"cp437", "utf-8"}));
  command.run = [o](Session &session) { return RunImport(session, *o); };
  return command;
}

// --by has no default and must be given, so the text that goes into the JSON and the closing line
// is one of the four names. A new name here also needs an arm in RunSort, or it would sort by
// name.
Command AddSortCommand(CLI::App &parent) {
  auto o = std::make_shared<SortOptions>();
  Command command;
  command.app = parent.add_subcommand("sort", "rewrite an area's base in an order");
  command.app->add_option("AREA", o->area, "the area")->required();
  command.app->add_option("--by", o->by, "name, date, size or uploader")
      ->required()
      ->check(CLI::IsMember({"name", "date", "size", "uploader"}));
  command.app->add_flag("--reverse", o->reverse, "the other way round (still stable)");
  command.run = [o](Session &session) { return RunSort(session, *o); };
  return command;
}

} // namespace cvfb::cli
