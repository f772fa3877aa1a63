/*
 * Changes chosen fields of one file's index and description records in a live base and writes only
 * the fields whose bytes differ. A caller marks fields in a RecordChanges; UpdateFileRecords takes
 * the directory's lock, settles an interrupted pack, opens the base and hands over to
 * UpdateLocked. That finds the file again, asks the caller's condition, notes the old state in the
 * history and then writes. The table kPlaces drives the comparing, copying and naming of fields,
 * so they all agree on where a field lies. A failed update comes back as an UpdateResult whose
 * ioResult is also left in dos.lastIoResult.
 */
#include "filebase/record_update.h"

#include "dos/host_io.h"
#include "filebase/base_files.h"
#include "filebase/base_lock.h"
#include "filebase/field_write.h"
#include "filebase/history.h"
#include "filebase/open_base.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace cvfb::filebase {

namespace {

// Where each field lies in its record: in the index record (kFileName) or the description record.
struct FieldPlace {
  bool inIndex;
  bool text; // a length byte and its characters
  // Counted from the start of the record that inIndex selects, so it means nothing without that
  // flag. For a text, size takes in the length byte.
  std::size_t offset;
  std::size_t size;
  const char *name;
};

constexpr std::size_t kLineSize = sizeof(PascalText<50>);

// Indexed by the value of RecordField, so the entries must stand in the order of its enumerators,
// and a new field needs an entry at the matching place. An entry left out would not stop the
// build: std::array fills it with zeros, which leaves a null name for RecordFieldName.
constexpr std::array<FieldPlace, kRecordFieldCount> kPlaces = {{
    {true, true, offsetof(FileIndexRecord, fileName), sizeof(FileIndexRecord::fileName),
     "fileName"},
    {false, true, offsetof(FileInfoRecord, reservedText1), sizeof(FileInfoRecord::reservedText1),
     "reservedText1"},
    {false, true, offsetof(FileInfoRecord, description), sizeof(FileInfoRecord::description),
     "description"},
    {false, true, offsetof(FileInfoRecord, uploaderName), sizeof(FileInfoRecord::uploaderName),
     "uploaderName"},
    {false, false, offsetof(FileInfoRecord, uploaderNumber), sizeof(FileInfoRecord::uploaderNumber),
     "uploaderNumber"},
    {false, true, offsetof(FileInfoRecord, uploadDate), sizeof(FileInfoRecord::uploadDate),
     "uploadDate"},
    {false, false, offsetof(FileInfoRecord, reservedValue), sizeof(FileInfoRecord::reservedValue),
     "reservedValue"},
    {false, false, offsetof(FileInfoRecord, fileSize), sizeof(FileInfoRecord::fileSize),
     "fileSize"},
    {false, true, offsetof(FileInfoRecord, reservedText2), sizeof(FileInfoRecord::reservedText2),
     "reservedText2"},
    {false, false, offsetof(FileInfoRecord, reservedByte), sizeof(FileInfoRecord::reservedByte),
     "reservedByte"},
    {false, true, offsetof(FileInfoRecord, extendedLines) + 0 * kLineSize, kLineSize,
     "extendedLines[0]"},
    {false, true, offsetof(FileInfoRecord, extendedLines) + 1 * kLineSize, kLineSize,
     "extendedLines[1]"},
    {false, true, offsetof(FileInfoRecord, extendedLines) + 2 * kLineSize, kLineSize,
     "extendedLines[2]"},
    {false, true, offsetof(FileInfoRecord, extendedLines) + 3 * kLineSize, kLineSize,
     "extendedLines[3]"},
    {false, true, offsetof(FileInfoRecord, extendedLines) + 4 * kLineSize, kLineSize,
     "extendedLines[4]"},
}};

// The bytes of a field that carry its value: all of a number, the length byte and the
// characters of a text (what lies behind a text's length is not part of it).
std::size_t UsedBytes(const uint8_t *field, const FieldPlace &place) {
  // The length byte comes from disk and may exceed the capacity, so it is capped. In a text field
  // of 51 bytes a length of 3 gives 4 used bytes; a length of 200 is cut to 50 and gives 51, the
  // whole field and nothing of its neighbour.
  return place.text ? 1 + std::min<std::size_t>(field[0], place.size - 1) : place.size;
}

const uint8_t *BytesIn(const FileIndexRecord &index, const FileInfoRecord &info,
                       const FieldPlace &place) {
  const auto *record = place.inIndex ? reinterpret_cast<const uint8_t *>(&index)
                                     : reinterpret_cast<const uint8_t *>(&info);
  return record + place.offset;
}

uint8_t *BytesIn(FileIndexRecord &index, FileInfoRecord &info, const FieldPlace &place) {
  // Casting const away is allowed here because both records came in as non-const references; the
  // lookup itself stays in one place.
  return const_cast<uint8_t *>(BytesIn(static_cast<const FileIndexRecord &>(index),
                                       static_cast<const FileInfoRecord &>(info), place));
}

bool SameName(std::string_view a, std::string_view b) {
  return dos::AsciiUpper(a) == dos::AsciiUpper(b);
}

bool SameRecord(const FileInfoRecord &a, const FileInfoRecord &b) {
  // Every byte counts, also those behind a text's length. This is stricter than
  // RecordChanges::Between, which ignores them.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

UpdateResult Refusal(dos::Dos &dos, UpdateRefusal why) {
  UpdateResult result;
  result.refusal = why;
  // A refusal must not carry a success code. Those decided without an I/O error, such as an
  // ambiguous or taken name, get kIoAccessDenied; otherwise the code already set is kept.
  result.ioResult = dos.lastIoResult != dos::kIoOk ? dos.lastIoResult : dos::kIoAccessDenied;
  dos.lastIoResult = result.ioResult;
  return result;
}

// The index positions holding `name`, and the whole index, read once.
struct NameLookup {
  // When this is false the scan broke off, and empty positions do not mean that the name is
  // absent.
  bool read = false;
  std::vector<int64_t> positions;
  std::vector<FileIndexRecord> records; // by position, as read
};

NameLookup FindByName(FileBase &base, std::string_view name) {
  NameLookup lookup;
  const std::string upper = dos::AsciiUpper(name);
  lookup.read =
      ForEachIndexRecord(base.indexFile(), [&](int64_t position, const FileIndexRecord &r) {
        lookup.records.push_back(r);
        if (dos::AsciiUpper(r.fileName.get()) == upper) {
          lookup.positions.push_back(position);
        }
        // The scan goes on after a match, since duplicates of the name must be found too.
        return true;
      });
  return lookup;
}

// Of several files of one name, the caller's: the one whose description record is the one it
// saw, else the one still at its position; nullopt when neither tells them apart.
std::optional<int64_t> TellApart(FileBase &base, const NameLookup &lookup,
                                 const RecordTarget &target, bool replaced) {
  // A name listed once is the caller's file, even if it has moved or its description has been
  // changed since.
  if (lookup.positions.size() == 1) {
    return lookup.positions.front();
  }
  // Record numbers identify a file only within the base they were read from: a pack numbers the
  // records afresh, so an old number may now belong to another file. Record 0 is the header, hence
  // the test for a positive number. If several entries name the same description record, the
  // number does not decide.
  if (!replaced && target.infoRecordNo > 0) {
    std::vector<int64_t> naming;
    for (const int64_t p : lookup.positions) {
      if (lookup.records[static_cast<std::size_t>(p)].infoRecordNo.get() == target.infoRecordNo) {
        naming.push_back(p);
      }
    }
    if (naming.size() == 1) {
      return naming.front();
    }
  }
  // Contents can still match after a pack, which renumbers the records. Two identical descriptions
  // leave the question open, as does one edited since the caller saw it.
  if (target.seenInfo) {
    std::vector<int64_t> same;
    for (const int64_t p : lookup.positions) {
      FileInfoRecord info;
      const FileIndexRecord &index = lookup.records[static_cast<std::size_t>(p)];
      if (base.readInfo(index.infoRecordNo.get(), info) && SameRecord(info, *target.seenInfo)) {
        same.push_back(p);
      }
    }
    if (same.size() == 1) {
      return same.front();
    }
  }
  // The position counts only among entries bearing the name. With the name at 4 and 9, a target at
  // 9 gives 9, while a target at 7 gives nullopt, and locate refuses the update as ambiguous.
  for (const int64_t p : lookup.positions) {
    if (p == target.position) {
      return p;
    }
  }
  return std::nullopt;
}

// The search for the caller's record and what it found. locate must have returned nullopt before
// position, index or nameFree is used. The object keeps references, so the base and the target
// must outlive it.
class Update {
public:
  Update(dos::Dos &dos, FileBase &base, const RecordTarget &target)
      : dos_(dos), base_(base), target_(target) {}

  // Finds the caller's file in the live base: its position, or a result that ends the update.
  std::optional<UpdateResult> locate(const BaseIdentity &now) {
    // Without a readFrom identity the base counts as not replaced.
    const bool replaced = target_.readFrom && *target_.readFrom != now;
    FileIndexRecord atPosition;
    // The quick way: one index read instead of a scan. The position is taken only if the base is
    // the same one and the entry there still bears the name; a negative position goes straight to
    // the search by name.
    if (!replaced && target_.position >= 0 && target_.position < base_.indexCount() &&
        base_.readIndex(target_.position, atPosition) &&
        SameName(atPosition.fileName.get(), target_.fileName)) {
      position_ = target_.position;
      index_ = atPosition;
      return std::nullopt;
    }
    lookup_ = FindByName(base_, target_.fileName);
    if (!lookup_.read) {
      return Refusal(dos_, UpdateRefusal::kCannotOpen);
    }
    // A file that is gone is an outcome of its own and not a refusal: the index was read to its
    // end and does not list the name.
    if (lookup_.positions.empty()) {
      UpdateResult gone;
      gone.outcome = UpdateOutcome::kFileGone;
      gone.base = now;
      dos_.lastIoResult = dos::kIoFileNotFound;
      gone.ioResult = dos::kIoFileNotFound;
      return gone;
    }
    const std::optional<int64_t> found = TellApart(base_, lookup_, target_, replaced);
    if (!found) {
      return Refusal(dos_, UpdateRefusal::kAmbiguous);
    }
    position_ = *found;
    index_ = lookup_.records[static_cast<std::size_t>(*found)];
    return std::nullopt;
  }

  // A new name must not make two index records of one file.
  bool nameFree(const RecordChanges &changes) {
    if (!changes.has(RecordField::kFileName)) {
      return true;
    }
    const std::string wanted = changes.index.fileName.get();
    // The file's own name, or the same name in another case, is let through first; the search
    // below would find the file itself and call the name taken.
    if (SameName(wanted, index_.fileName.get())) {
      return true;
    }
    const NameLookup others = FindByName(base_, wanted);
    // An index that cannot be read proves nothing about the name, so it does not count as free.
    return others.read && others.positions.empty();
  }

  int64_t position() const { return position_; }
  const FileIndexRecord &index() const { return index_; }

private:
  dos::Dos &dos_;
  FileBase &base_;
  const RecordTarget &target_;
  NameLookup lookup_;
  int64_t position_ = -1;
  FileIndexRecord index_{};
};

// The bytes of the marked fields of one record (the index record or the description record)
// that differ between the record as it is now and as it will be. A text goes whole, all of its
// capacity: the bytes behind its new length are the ones read under the lock.
template <typename Record>
FieldWrites MarkedFieldWrites(const RecordChanges &changes, bool inIndex, const Record &now,
                              const Record &after) {
  FieldWrites writes;
  for (std::size_t f = 0; f < kRecordFieldCount; ++f) {
    const FieldPlace &place = kPlaces[f];
    // Offsets are relative to one record, so inIndex must fit the Record type passed in; the
    // template does not check it. A marked field whose bytes are the same already adds no write.
    if (changes.fields.test(f) && place.inIndex == inIndex) {
      writes.addIfChanged(&now, &after, place.offset, place.size);
    }
  }
  return writes;
}

// The records as they are now and the description as it will be, in the area's history: only
// the fields written when the index record stays as it is (the index record, whole, finds the
// file again), both records whole when a new name is written too.
bool Noted(dos::Dos &dos, std::string_view dataDir, unsigned area, const HistoryNote &note,
           const UpdateResult &now, const FileInfoRecord &after, const FieldWrites &infoWrites,
           bool indexChanged) {
  // Must run before the first field is written, while `now` still holds the old records. If the
  // entry cannot be appended, UpdateLocked stops with the base untouched.
  HistoryEntry entry;
  entry.kind = note.kind;
  entry.action = note.action;
  HistoryRecord record;
  record.index = now.index;
  record.info = now.info;
  record.fate = kFateOverwritten;
  record.position = now.position;
  record.after = after;
  if (!indexChanged) {
    record.written = infoWrites.ranges();
  }
  entry.records.push_back(std::move(record));
  return AppendHistory(dos, dataDir, area, std::move(entry)).has_value();
}

// The caller holds the lock and has opened the base. The records are read afresh here, so a change
// to one field keeps what others have written to the rest since the caller last looked. Each check
// that can refuse comes before the first write.
UpdateResult UpdateLocked(dos::Dos &dos, std::string_view dataDir, unsigned area, FileBase &base,
                          const RecordTarget &target, const RecordChanges &changes,
                          const UpdateCondition &onlyIf, const HistoryNote *note,
                          const BeforeFieldWrite &beforeWrite) {
  const std::optional<BaseIdentity> now = IdentityOf(base);
  if (!now) {
    return Refusal(dos, UpdateRefusal::kCannotOpen);
  }
  Update update(dos, base, target);
  if (std::optional<UpdateResult> ended = update.locate(*now)) {
    return *ended;
  }
  UpdateResult result;
  result.base = now;
  result.position = update.position();
  result.index = update.index();
  result.infoRecordNo = result.index.infoRecordNo.get();
  if (!base.readInfo(result.infoRecordNo, result.info)) {
    UpdateResult refused = Refusal(dos, UpdateRefusal::kRecordUnreadable);
    // The index entry was found, so the caller still learns where it is and which description
    // record it names.
    refused.position = result.position;
    refused.index = result.index;
    refused.infoRecordNo = result.infoRecordNo;
    return refused;
  }
  // The condition sees the records as they are now, not as the caller remembers them. An empty
  // function means no condition.
  if (onlyIf && !onlyIf(result.index, result.info)) {
    result.outcome = UpdateOutcome::kSkipped;
    dos.lastIoResult = dos::kIoOk;
    return result;
  }
  // Checked before the history is written, so a refused rename leaves no entry there.
  if (!update.nameFree(changes)) {
    return Refusal(dos, UpdateRefusal::kNameTaken);
  }
  // Changes go into copies: `result` keeps the old records for the comparison and for the history.
  FileIndexRecord index = result.index;
  FileInfoRecord info = result.info;
  changes.applyTo(index, info);
  // Marked fields are compared with the live record. If description and fileSize are marked but
  // the live size is equal already, only the description is written.
  const FieldWrites infoWrites = MarkedFieldWrites(changes, false, result.info, info);
  const FieldWrites indexWrites = MarkedFieldWrites(changes, true, result.index, index);
  const bool infoChanged = !infoWrites.empty();
  const bool indexChanged = !indexWrites.empty();
  if (note != nullptr && (infoChanged || indexChanged) &&
      !Noted(dos, dataDir, area, *note, result, info, infoWrites, indexChanged)) {
    return Refusal(dos, UpdateRefusal::kHistoryFailed);
  }
  // Runs once the history is noted and before any field is written, even when no field differs.
  if (beforeWrite) {
    beforeWrite();
  }
  // Refusal prefers a code already set, so one left by an earlier step would be reported as the
  // cause of a failed write.
  dos.lastIoResult = dos::kIoOk;
  // Only the changed fields' bytes, as field_write.h says why. The description goes first: a
  // new name written after it never names a record not yet holding what the caller meant for it.
  if ((infoChanged && !infoWrites.writeTo(dos, base.infoFile(), result.infoRecordNo, &info)) ||
      (indexChanged && !indexWrites.writeTo(dos, base.indexFile(), result.position, &index))) {
    UpdateResult failed = Refusal(dos, UpdateRefusal::kWriteFailed);
    failed.position = result.position;
    return failed;
  }
  // Up to here `result` held the records as read; from here on it holds them as they now stand in
  // the base.
  result.index = index;
  result.info = info;
  // A caller that gave no position cannot be told of a move. For a target at 12 found at 9 the
  // outcome is kWrittenElsewhere; for a target at -1 it is kWritten.
  const bool samePlace = target.position < 0 || result.position == target.position;
  result.outcome = samePlace ? UpdateOutcome::kWritten : UpdateOutcome::kWrittenElsewhere;
  return result;
}

} // namespace

// Device and inode numbers of both files. A pack renames new files over the names, which changes
// the inodes, while writing in place keeps them. Asking the descriptors instead of the paths
// identifies the files that are really open.
std::optional<BaseIdentity> IdentityOf(int indexFd, int infoFd) {
  struct stat index, info;
  if (indexFd < 0 || infoFd < 0 || ::fstat(indexFd, &index) != 0 || ::fstat(infoFd, &info) != 0) {
    return std::nullopt;
  }
  return BaseIdentity{index.st_dev, index.st_ino, info.st_dev, info.st_ino};
}

std::optional<BaseIdentity> IdentityOf(FileBase &base) {
  return IdentityOf(base.indexFile().descriptor(), base.infoFile().descriptor());
}

// Lines count from 0, so 0 gives kExtendedLine1. A line past the end gives the last one, never a
// value outside the table; the extended lines must therefore stay consecutive in RecordField.
RecordField ExtendedLineField(std::size_t line) {
  return static_cast<RecordField>(static_cast<std::size_t>(RecordField::kExtendedLine1) +
                                  std::min(line, kExtendedLineCount - 1));
}

std::string RecordFieldName(RecordField field) {
  return kPlaces[static_cast<std::size_t>(field)].name;
}

// Turns byte ranges of a description record back into fields. A field counts only if one range
// covers it whole: a range at 100 of 60 bytes ends at 160, so it holds a 51-byte field at 100
// (ending at 151) but not the next one at 151 (ending at 202).
std::vector<InfoFieldPlace> InfoFieldsIn(const std::vector<FieldWrites::Range> &ranges) {
  std::vector<InfoFieldPlace> fields;
  for (std::size_t f = 0; f < kRecordFieldCount; ++f) {
    const FieldPlace &place = kPlaces[f];
    const bool within = std::any_of(ranges.begin(), ranges.end(), [&](const auto &range) {
      return range.offset <= place.offset && place.offset + place.size <= range.offset + range.size;
    });
    // The ranges are offsets in the description record; an index field with a similar offset would
    // match by accident.
    if (!place.inIndex && within) {
      fields.push_back({static_cast<RecordField>(f), place.offset, place.size, place.text});
    }
  }
  return fields;
}

// Like the setters below, stores the value, marks the field and returns the object so that calls
// can be chained. The mark is what counts: applyTo ignores values in unmarked fields.
RecordChanges &RecordChanges::fileName(std::string_view name) {
  index.fileName.set(name);
  mark(RecordField::kFileName);
  return *this;
}

RecordChanges &RecordChanges::description(std::string_view text) {
  info.description.set(text);
  mark(RecordField::kDescription);
  return *this;
}

RecordChanges &RecordChanges::extendedLine(std::size_t line, std::string_view text) {
  // A line out of range is dropped here, because ExtendedLineField would turn it into the last
  // line and mark that one.
  if (line < kExtendedLineCount) {
    info.extendedLines[line].set(text);
    mark(ExtendedLineField(line));
  }
  return *this;
}

RecordChanges &RecordChanges::uploaderName(std::string_view name) {
  info.uploaderName.set(name);
  mark(RecordField::kUploaderName);
  return *this;
}

RecordChanges &RecordChanges::uploaderNumber(int16_t number) {
  info.uploaderNumber.set(number);
  mark(RecordField::kUploaderNumber);
  return *this;
}

RecordChanges &RecordChanges::uploadDate(std::string_view date) {
  info.uploadDate.set(date);
  mark(RecordField::kUploadDate);
  return *this;
}

RecordChanges &RecordChanges::fileSize(int32_t size) {
  info.fileSize.set(size);
  mark(RecordField::kFileSize);
  return *this;
}

RecordChanges RecordChanges::Between(const FileIndexRecord &beforeIndex,
                                     const FileInfoRecord &beforeInfo,
                                     const FileIndexRecord &afterIndex,
                                     const FileInfoRecord &afterInfo) {
  RecordChanges changes;
  // Both records are copied whole, but only the fields marked below take effect.
  changes.index = afterIndex;
  changes.info = afterInfo;
  for (std::size_t f = 0; f < kRecordFieldCount; ++f) {
    const FieldPlace &place = kPlaces[f];
    const uint8_t *before = BytesIn(beforeIndex, beforeInfo, place);
    const uint8_t *after = BytesIn(afterIndex, afterInfo, place);
    const std::size_t used = UsedBytes(after, place);
    // Lengths are compared first, so the memcmp covers the same number of bytes in both. "AB" to
    // "ABC" is 3 used bytes against 4 and is marked; two texts "ABC" that differ only behind their
    // length are not.
    if (used != UsedBytes(before, place) || std::memcmp(before, after, used) != 0) {
      changes.fields.set(f);
    }
  }
  return changes;
}

void RecordChanges::applyTo(FileIndexRecord &toIndex, FileInfoRecord &toInfo) const {
  for (std::size_t f = 0; f < kRecordFieldCount; ++f) {
    if (fields.test(f)) {
      // A text is stored as PascalText::set stores it: the bytes behind its new length keep
      // what the record holds now.
      const FieldPlace &place = kPlaces[f];
      const uint8_t *from = BytesIn(index, info, place);
      // Setting "AB" over "HELLO" copies 3 bytes, the length 2 and the two letters; "LLO" stays
      // behind them, outside the text.
      std::memcpy(BytesIn(toIndex, toInfo, place), from, UsedBytes(from, place));
    }
  }
}

UpdateResult LocateFileRecords(dos::Dos &dos, std::string_view dataDir, unsigned area,
                               const RecordTarget &target) {
  // With no field marked there is nothing to compare, note or write, yet the lock, the recovery
  // and the search run as for an update. The outcome tells whether the file is still at the
  // target's position.
  return UpdateFileRecords(dos, dataDir, area, target, RecordChanges{});
}

UpdateResult UpdateFileRecords(dos::Dos &dos, std::string_view dataDir, unsigned area,
                               const RecordTarget &target, const RecordChanges &changes,
                               const UpdateCondition &onlyIf, const HistoryNote *note,
                               const BeforeFieldWrite &beforeWrite) {
  dos.lastIoResult = dos::kIoOk;
  // By its path: the files are opened afresh below, and must be the ones of the directory whose
  // lock is held.
  const BaseLock lock(dos, dataDir, area, LockFileCheck::kPath);
  if (!lock.held()) {
    return Refusal(dos, dos.lastIoResult == dos::kIoSharingViolation ? UpdateRefusal::kInUse
                                                                     : UpdateRefusal::kCannotOpen);
  }
  // Recovery renames or removes files of the base, so it needs the lock and must come before the
  // open; descriptors opened earlier could belong to files it then replaces.
  if (!RecoveryLeavesBaseUsable(RecoverInterruptedPack(dos, dataDir, area))) {
    return Refusal(dos, UpdateRefusal::kBaseUnusable);
  }
  // Declared after the lock and so destroyed before it: on every return the base goes first and
  // the lock last.
  FileBase base(dos, dataDir, area);
  if (!base.open()) {
    return Refusal(dos, UpdateRefusal::kCannotOpen);
  }
  UpdateResult result =
      UpdateLocked(dos, dataDir, area, base, target, changes, onlyIf, note, beforeWrite);
  // Closing may set a code of its own, so the update's code is saved and put back below.
  const uint16_t outcomeCode = dos.lastIoResult;
  // A write error may show only at the close, so a written result becomes a failed one. If nothing
  // was written, a failed close does not change the answer.
  if (!base.close() && result.written()) {
    UpdateResult failed = Refusal(dos, UpdateRefusal::kWriteFailed);
    failed.position = result.position;
    return failed;
  }
  dos.lastIoResult = outcomeCode;
  return result;
}

std::string UpdateFailureText(const UpdateResult &result, std::string_view fileName,
                              unsigned area) {
  const std::string name(fileName);
  const std::string base = "the file base of area " + std::to_string(area);
  // locate sets no refusal for a file that is gone, so this must be tested before the switch.
  if (result.outcome == UpdateOutcome::kFileGone) {
    return name + " is no longer in " + base;
  }
  switch (result.refusal) {
  case UpdateRefusal::kNone:
    // An empty text means there is no failure to tell.
    return {};
  case UpdateRefusal::kInUse:
    return BaseInUseMessage(area);
  case UpdateRefusal::kBaseUnusable:
    return "an interrupted pack of " + base + " could not be finished";
  case UpdateRefusal::kCannotOpen:
    return base + " could not be opened";
  case UpdateRefusal::kAmbiguous:
    return name + " is listed more than once in " + base + " and has moved";
  case UpdateRefusal::kRecordUnreadable:
    return "the description record of " + name + " cannot be read";
  case UpdateRefusal::kNameTaken:
    return "another file of " + base + " has that name already";
  case UpdateRefusal::kHistoryFailed:
    return "the area's history could not be written, so nothing was (I/O error " +
           std::to_string(result.ioResult) + ")";
  case UpdateRefusal::kWriteFailed:
    return "the record of " + name + " could not be written (I/O error " +
           std::to_string(result.ioResult) + ")";
  }
  return {};
}

} // namespace cvfb::filebase
