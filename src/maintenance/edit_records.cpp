#include "maintenance/edit_records.h"

#include "filebase/base_lock.h"
#include "filebase/open_base.h"
#include "maintenance/record_fields.h"
#include "maintenance/remove_records.h"

#include <optional>

namespace cvfb::maintenance {

using namespace filebase;

namespace {

class Editor {
public:
  Editor(dos::Dos &dos, std::string_view dataDir, unsigned area, std::string_view areaDir,
         const EditRequest &request, FileBase &base)
      : dos_(dos), dataDir_(dataDir), area_(area), areaDir_(areaDir), request_(request),
        base_(base) {}

  // The crash and live-board rule of an edit: under the area's lock the record is found again
  // by name (a pack may have moved it), read as it is now, its before-image goes to the history,
  // and only the bytes of the fields that change are written; the board's own rewrites of the
  // other fields, before or meanwhile, are kept.
  void edit(EditedFile &file) {
    int32_t size = 0;
    if (request_.changes.sizeFromFile) {
      size = dos_.fileSize(std::string(areaDir_) + file.name);
      if (size < 0) {
        file.outcome = EditOutcome::kFileMissing;
        return;
      }
    }
    const BaseLock lock(dos_, dataDir_, area_, LockFileCheck::kDescriptor);
    if (!lock.held()) {
      file.outcome = EditOutcome::kInUse;
      file.ioResult = dos_.lastIoResult;
      return;
    }
    const std::optional<int64_t> now = FindNow(base_, file.position, file.name);
    FileIndexRecord index;
    if (!now || !base_.readIndex(*now, index)) {
      file.outcome = EditOutcome::kGone;
      return;
    }
    file.position = *now;
    file.infoRecordNo = index.infoRecordNo.get();
    if (!base_.readInfo(file.infoRecordNo, file.before)) {
      file.outcome = EditOutcome::kRecordUnreadable;
      file.ioResult = dos_.lastIoResult;
      return;
    }
    file.after = file.before;
    ApplyChanges(request_.changes, size, file.after);
    file.fields = ChangedFields(file.before, file.after);
    if (file.fields.empty()) {
      file.outcome = EditOutcome::kUnchanged;
      return;
    }
    file.outcome = EditOutcome::kChanged;
    if (!WriteHistory(request_.history, area_, "edit",
                      {OverwriteImage(index, file.before, file.after, file.position)})) {
      file.outcome = EditOutcome::kHistoryFailed;
      return;
    }
    if (request_.beforeWrite) {
      request_.beforeWrite(file);
    }
    if (!WriteChangedFields(dos_, base_, file.infoRecordNo, file.before, file.after)) {
      file.outcome = EditOutcome::kWriteFailed;
      file.ioResult = dos_.lastIoResult;
    }
  }

private:
  dos::Dos &dos_;
  std::string dataDir_;
  unsigned area_;
  std::string_view areaDir_;
  const EditRequest &request_;
  FileBase &base_;
};

} // namespace

bool FieldChanges::empty() const {
  return !description && extendedLines.empty() && !clearExtended && !uploaderName &&
         !uploaderNumber && !uploadDate && !sizeFromFile;
}

void ApplyChanges(const FieldChanges &changes, int32_t fileSize, FileInfoRecord &record) {
  if (changes.description)
    record.description.set(*changes.description);
  if (changes.clearExtended)
    for (auto &line : record.extendedLines)
      line.set("");
  for (const auto &[line, text] : changes.extendedLines)
    if (line >= 1 && line <= kExtendedLineCount)
      record.extendedLines[line - 1].set(text);
  if (changes.uploaderName)
    record.uploaderName.set(*changes.uploaderName);
  if (changes.uploaderNumber)
    record.uploaderNumber.set(*changes.uploaderNumber);
  if (changes.uploadDate)
    record.uploadDate.set(*changes.uploadDate);
  if (changes.sizeFromFile)
    record.fileSize.set(fileSize);
}

// A dry run reads the base without opening it for writing, so that it makes no lock file and
// finishes no interrupted pack: nothing of the board is touched.
void DryRun(dos::Dos &dos, std::string_view areaDir, const EditRequest &request,
            const std::vector<NameMatch> &matches, const std::vector<PlannedRecord> &records,
            EditReport &report) {
  for (const NameMatch &match : matches) {
    const PlannedRecord &record = records[static_cast<std::size_t>(match.position)];
    EditedFile file;
    file.name = match.index.fileName.get();
    file.position = match.position;
    file.infoRecordNo = match.index.infoRecordNo.get();
    const int32_t size =
        request.changes.sizeFromFile ? dos.fileSize(std::string(areaDir) + file.name) : 0;
    if (!record.described) {
      file.outcome = EditOutcome::kRecordUnreadable;
    } else if (size < 0) {
      file.outcome = EditOutcome::kFileMissing;
    } else {
      file.before = file.after = record.info;
      ApplyChanges(request.changes, size, file.after);
      file.fields = ChangedFields(file.before, file.after);
      file.outcome = file.fields.empty() ? EditOutcome::kUnchanged : EditOutcome::kChanged;
    }
    report.files.push_back(std::move(file));
  }
}

EditReport EditRecords(dos::Dos &dos, std::string_view dataDir, unsigned area,
                       std::string_view areaDir, const EditRequest &request) {
  EditReport report;
  // The files are chosen on a read that writes nothing, so that a refusal (no match, several)
  // leaves the board as it was, lock file included; only a pack cut short, which a read cannot
  // pair, is finished first when the edit is to write.
  std::vector<PlannedRecord> records;
  bool read = ReadPlannedRecords(dos, dataDir, area, records);
  if (!read && !request.dryRun &&
      RecoveryLeavesBaseUsable(RecoverInterruptedPack(dos, dataDir, area)))
    read = ReadPlannedRecords(dos, dataDir, area, records);
  if (!read) {
    report.refusal = EditRefusal::kBaseCannotBeOpened;
    report.ioResult = dos.lastIoResult == dos::kIoOk ? dos::kIoReadFault : dos.lastIoResult;
    return report;
  }
  std::vector<FileIndexRecord> index;
  for (const PlannedRecord &record : records)
    index.push_back(record.index);
  const NameSelection selection = SelectByName(index, request.names);
  report.unmatched = selection.unmatched;
  if (selection.matches.empty()) {
    report.refusal = EditRefusal::kNoMatch;
    return report;
  }
  if (selection.matches.size() > 1 && !request.allMatches) {
    report.refusal = EditRefusal::kSeveralMatches;
    for (const NameMatch &match : selection.matches) {
      EditedFile file;
      file.name = match.index.fileName.get();
      file.position = match.position;
      report.files.push_back(std::move(file));
    }
    return report;
  }
  if (request.dryRun) {
    DryRun(dos, areaDir, request, selection.matches, records, report);
    return report;
  }
  FileBase base(dos, dataDir, area);
  if (!base.open()) {
    report.refusal = EditRefusal::kBaseCannotBeOpened;
    report.ioResult = dos.lastIoResult;
    return report;
  }
  Editor editor(dos, dataDir, area, areaDir, request, base);
  for (const NameMatch &match : selection.matches) {
    EditedFile file;
    file.name = match.index.fileName.get();
    file.position = match.position;
    editor.edit(file);
    report.files.push_back(std::move(file));
  }
  base.close();
  return report;
}

} // namespace cvfb::maintenance
