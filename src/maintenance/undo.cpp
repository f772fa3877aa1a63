#include "maintenance/undo.h"

#include "bbsdata/area_record.h"
#include "dos/host_io.h"
#include "filebase/base_files.h"
#include "filebase/base_lock.h"
#include "filebase/open_base.h"
#include "filebase/record_update.h"
#include "maintenance/pack.h"
#include "maintenance/remove_records.h"
#include "maintenance/take_offline.h"
#include "maintenance/undo_move.h"
#include "maintenance/undo_reorder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace cvfb::maintenance {

using namespace filebase;

namespace {

// What a refused append adds to its message when the base ends in part of a record.
std::string Refusal(const FileBase &base) {
  const std::string refusal = base.partOfRecordRefusal();
  return refusal.empty() ? refusal : ": " + refusal;
}

bool SameBytes(const FileInfoRecord &a, const FileInfoRecord &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameRange(const FileInfoRecord &a, const FileInfoRecord &b, const FieldWrites::Range &range) {
  return std::memcmp(reinterpret_cast<const uint8_t *>(&a) + range.offset,
                     reinterpret_cast<const uint8_t *>(&b) + range.offset, range.size) == 0;
}

// An overwrite the history holds field by field, put back onto the record as it is now: each
// range that still holds what the change wrote gets its bytes before again, a range that holds
// them already stays, and every other byte of the record stays as it is now, so that the board's
// rewrites of other fields since are kept. Nullopt when a range holds something else: the field
// was changed again since, and nothing of the record is put back.
struct FieldRestore {
  FileInfoRecord record{}; // `now` with the ranges put back
  FieldWrites writes;      // the ranges that change
};
std::optional<FieldRestore> RestoreFields(const HistoryRecord &entry, const FileInfoRecord &now) {
  FieldRestore restore;
  restore.record = now;
  for (const FieldWrites::Range &range : entry.written) {
    if (SameRange(now, *entry.after, range)) {
      std::memcpy(reinterpret_cast<uint8_t *>(&restore.record) + range.offset,
                  reinterpret_cast<const uint8_t *>(&entry.info) + range.offset, range.size);
      restore.writes.add(range.offset, range.size);
    } else if (!SameRange(now, entry.info, range)) {
      return std::nullopt;
    }
  }
  return restore;
}

// The bytes in which `to` differs from `now`, as runs of the record: an entry that holds
// records whole is put back by writing only them.
FieldWrites DifferingBytes(const FileInfoRecord &now, const FileInfoRecord &to) {
  FieldWrites writes;
  const auto *a = reinterpret_cast<const uint8_t *>(&now);
  const auto *b = reinterpret_cast<const uint8_t *>(&to);
  for (std::size_t i = 0; i < sizeof now;) {
    std::size_t end = i;
    while (end < sizeof now && a[end] != b[end]) {
      ++end;
    }
    writes.add(i, end - i);
    i = end + 1;
  }
  return writes;
}

// "description, extendedLines[0]": the fields in the ranges, for the report.
std::string FieldNames(const std::vector<FieldWrites::Range> &ranges) {
  std::string names;
  for (const InfoFieldPlace &place : InfoFieldsIn(ranges)) {
    names += (names.empty() ? "" : ", ") + RecordFieldName(place.field);
  }
  return names;
}

// One pair of the base as it is now.
struct Current {
  int64_t position = 0;
  FileIndexRecord index{};
  FileInfoRecord info{};
  bool infoKnown = false;
};

struct BaseNow {
  std::vector<Current> records;
  std::multimap<std::string, std::size_t> byName; // upper-case name to records
  std::vector<FileInfoRecord> infos;              // every description record, named or not
};

bool ReadBaseNow(dos::Dos &dos, std::string_view dataDir, unsigned area, BaseNow &now) {
  FileBase base(dos, dataDir, area);
  if (!base.open()) {
    return false;
  }
  InfoReader infos(base.infoFile(), base.infoCount());
  const bool read =
      ForEachIndexRecord(base.indexFile(), [&](int64_t position, const FileIndexRecord &index) {
        Current current;
        current.position = position;
        current.index = index;
        current.infoKnown = infos.names(index.infoRecordNo.get());
        if (current.infoKnown && !infos.read(index.infoRecordNo.get(), current.info)) {
          return false;
        }
        now.byName.emplace(dos::AsciiUpper(index.fileName.get()), now.records.size());
        now.records.push_back(current);
        return true;
      });
  return base.close() && read;
}

// What the undo does for one record of the entry.
enum class Plan { kNone, kRegister, kRestore, kRemove };

struct Step {
  Plan plan = Plan::kNone;
  std::size_t report = 0;    // its UndoneRecord
  FileInfoRecord info{};     // kRegister: the record appended; kRestore: the one written back
  FileInfoRecord expected{}; // kRestore: what the record must still hold (whole entries)
  FieldWrites writes;        // kRestore: the bytes put back
  int64_t infoRecordNo = 0;  // kRestore
  std::string moveFrom;      // kRegister: the file comes back from this directory first
  std::string moveTo;        // kRemove: the file goes back to this directory first
  bool moveOnly = false;     // kRegister: the base lists the file still: only the move
  bool dropCopy = false;     // kRegister: a move cut short left a copy in moveFrom: it goes
  Current current;           // kRestore, kRemove: the record as it is now
};

class Undoer {
public:
  Undoer(bbsdata::Board &board, const UndoRequest &request, UndoReport &report)
      : board_(board), dos_(board.dos), dataDir_(board.dataDir()), area_(board.working.currentArea),
        areaDir_(AreaDirectory(board)), request_(request), report_(report) {}

  bool readBase() { return ReadBaseNow(dos_, dataDir_, area_, now_); }

  void plan(const HistoryEntry &entry) {
    entryKind_ = entry.kind;
    for (const HistoryRecord &record : entry.records) {
      UndoneRecord undone;
      undone.name = record.index.fileName.get();
      undone.record = record;
      report_.records.push_back(std::move(undone));
      Step step;
      step.report = report_.records.size() - 1;
      if (record.fate == kFateOverwritten) {
        planRestore(record, step);
      } else if (IsAddedFate(record.fate)) {
        planRemove(record, step);
      } else {
        planRegister(record, step);
      }
      if (step.plan != Plan::kNone) {
        steps_.push_back(std::move(step));
      }
    }
  }

  bool registers() const {
    return std::any_of(steps_.begin(), steps_.end(),
                       [](const Step &s) { return s.plan == Plan::kRegister; });
  }
  bool changesAnything() const { return !steps_.empty(); }

  // The undo's own entry: what each step is about to overwrite, remove or add.
  HistoryEntry entry(uint64_t undoes) const {
    HistoryEntry entry;
    entry.kind = "undo";
    entry.action = request_.action;
    entry.undoes = undoes;
    for (const Step &step : steps_) {
      const HistoryRecord &from = report_.records[step.report].record;
      HistoryRecord record;
      if (step.moveOnly) {
        continue; // no record changes: nothing an undo of this undo could take back
      }
      switch (step.plan) {
      case Plan::kRegister:
        record.index = from.index;
        record.info = step.info;
        record.fate =
            step.moveFrom.empty() ? std::string(kFateAdded) : AddedFromFate(step.moveFrom);
        break;
      case Plan::kRestore:
        record.index = step.current.index;
        record.position = step.current.position;
        record.info = step.current.info;
        record.after = step.info;
        record.fate = kFateOverwritten;
        if (!from.written.empty()) {
          record.written = step.writes.ranges(); // undone field by field in turn
        }
        break;
      case Plan::kRemove:
        record.index = step.current.index;
        record.position = step.current.position;
        record.info = step.current.info;
        record.infoKnown = step.current.infoKnown;
        record.fate = step.moveTo.empty() ? std::string(kFateKept) : MovedFate(step.moveTo);
        break;
      case Plan::kNone:
        continue;
      }
      entry.records.push_back(std::move(record));
    }
    return entry;
  }

  void apply() {
    applyRestores();
    applyRegistrations();
    applyRemovals();
  }

  UndoneRecord &out(const Step &step) { return report_.records[step.report]; }

  // A record of the file: the one whose description is at `infoRecordNo` when there is one,
  // else the first.
  const Current *anyByName(const std::string &name, int64_t infoRecordNo = 0) const {
    const auto [first, last] = now_.byName.equal_range(dos::AsciiUpper(name));
    const Current *found = nullptr;
    for (auto it = first; it != last; ++it) {
      const Current &c = now_.records[it->second];
      if (found == nullptr || c.index.infoRecordNo.get() == infoRecordNo) {
        found = &c;
      }
    }
    return found;
  }
  // The record of the file whose description holds exactly `info`.
  const Current *exactByName(const std::string &name, const FileInfoRecord &info) const {
    const auto [first, last] = now_.byName.equal_range(dos::AsciiUpper(name));
    for (auto it = first; it != last; ++it) {
      const Current &c = now_.records[it->second];
      if (c.infoKnown && SameBytes(c.info, info)) {
        return &c;
      }
    }
    return nullptr;
  }

  // Two files of the same bytes: a copy a move made, whose original was not deleted yet.
  bool sameContents(const std::string &a, const std::string &b) const {
    const auto hostA = dos_.hostPath(a), hostB = dos_.hostPath(b);
    if (!hostA || !hostB || dos_.sameFile(a, b) || dos_.fileSize(a) < 0 ||
        dos_.fileSize(a) != dos_.fileSize(b)) {
      return false;
    }
    std::ifstream inA(*hostA, std::ios::binary), inB(*hostB, std::ios::binary);
    return inA && inB &&
           std::equal(std::istreambuf_iterator<char>(inA), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(inB), std::istreambuf_iterator<char>());
  }

  bool inAreaDirectory(const std::string &name) const {
    return dos_.findFile(areaDir_ + name).has_value();
  }

  // A removed record comes back where its file is in the area directory again, or can be
  // brought back from where offline moved it; a file listed in the base already is left.
  void planRegister(const HistoryRecord &record, Step &step) {
    UndoneRecord &undone = report_.records[step.report];
    if (undone.name.empty()) {
      // A description no file named (a repair dropped it): appended alone again, unless the
      // file holds it.
      const bool held =
          std::any_of(now_.infos.begin(), now_.infos.end(),
                      [&](const FileInfoRecord &i) { return SameBytes(i, record.info); });
      undone.outcome = held ? UndoOutcome::kAsItWas : UndoOutcome::kRegistered;
      undone.detail = "a description record no file names";
      if (!held) {
        step.info = record.info;
        step.plan = Plan::kRegister;
      }
      return;
    }
    if (anyByName(undone.name) != nullptr) {
      // The records were never removed (a crash before the pack, or --no-pack): only a file
      // offline moved away comes back.
      const auto dir = MovedTo(record.fate);
      if (dir && !inAreaDirectory(undone.name) && dos_.findFile(*dir + undone.name)) {
        undone.outcome = UndoOutcome::kMovedBack;
        undone.detail = "from " + *dir + "; the base still lists it";
        step.moveFrom = *dir;
        step.moveOnly = true;
        step.plan = Plan::kRegister;
        return;
      }
      if (dir && inAreaDirectory(undone.name) &&
          sameContents(*dir + undone.name, areaDir_ + undone.name)) {
        undone.outcome = UndoOutcome::kMovedBack;
        undone.detail = "the copy a move cut short left in " + *dir + " removed";
        step.moveFrom = *dir;
        step.moveOnly = step.dropCopy = true;
        step.plan = Plan::kRegister;
        return;
      }
      undone.outcome = UndoOutcome::kAsItWas;
      undone.detail = "the base lists the file";
      return;
    }
    step.info = record.info;
    if (!record.infoKnown) {
      const int32_t size = std::max(dos_.fileSize(areaDir_ + undone.name), 0);
      step.info = NewFileInfoRecord(request_.uploaderName, request_.dateText, size);
    }
    if (inAreaDirectory(undone.name)) {
      undone.outcome = UndoOutcome::kRegistered;
      step.plan = Plan::kRegister;
      const auto dir = MovedTo(record.fate);
      if (dir && sameContents(*dir + undone.name, areaDir_ + undone.name)) {
        step.moveFrom = *dir;
        step.dropCopy = true;
        undone.detail = "the copy a move cut short left in " + *dir + " removed";
      }
      return;
    }
    if (const auto dir = MovedTo(record.fate)) {
      if (dos_.findFile(*dir + undone.name)) {
        undone.outcome = UndoOutcome::kMovedBack;
        undone.detail = "from " + *dir;
        step.moveFrom = *dir;
        step.plan = Plan::kRegister;
        return;
      }
      undone.outcome = UndoOutcome::kFileGone;
      undone.detail = "neither in the area directory " + areaDir_ + " nor in " + *dir;
      return;
    }
    if (record.fate == kFateDeleted) {
      undone.outcome = UndoOutcome::kFileDeleted;
      undone.detail = "the file is not in the area directory " + areaDir_;
      return;
    }
    undone.outcome = UndoOutcome::kFileGone;
    undone.detail = "the file is not in the area directory " + areaDir_ +
                    " (once it is there again, undo this entry again)";
  }

  // An overwritten description goes back when the file's record still holds what the change
  // wrote; one changed again since is left, with both texts shown.
  void planRestore(const HistoryRecord &record, Step &step) {
    if (record.after && !record.written.empty()) {
      planFieldRestore(record, step);
      return;
    }
    UndoneRecord &undone = report_.records[step.report];
    const Current *current = anyByName(undone.name, record.index.infoRecordNo.get());
    if (current != nullptr && record.after) {
      // Of several records of one name, the one holding what the change wrote.
      if (const Current *exact = exactByName(undone.name, *record.after)) {
        current = exact;
      }
    }
    if (current == nullptr || !current->infoKnown) {
      undone.outcome = UndoOutcome::kRecordGone;
      undone.detail = "the base lists no record of the file";
      return;
    }
    undone.now = current->info;
    undone.then = record.info;
    if (SameBytes(current->info, record.info)) {
      undone.outcome = UndoOutcome::kAsItWas;
      return;
    }
    if (!record.after || !SameBytes(current->info, *record.after)) {
      undone.outcome = UndoOutcome::kChangedSince;
      return;
    }
    undone.outcome = UndoOutcome::kRestored;
    step.plan = Plan::kRestore;
    step.current = *current;
    step.info = record.info;
    step.expected = current->info;
    step.writes = DifferingBytes(current->info, record.info);
    step.infoRecordNo = current->index.infoRecordNo.get();
  }

  // The same for an overwrite kept field by field: only its fields are compared and put back.
  // Of several records of the file's name, the one still holding what the change wrote, the
  // one whose description it named first.
  void planFieldRestore(const HistoryRecord &record, Step &step) {
    UndoneRecord &undone = report_.records[step.report];
    const Current *chosen = nullptr;
    std::optional<FieldRestore> restore;
    const auto [first, last] = now_.byName.equal_range(dos::AsciiUpper(undone.name));
    for (auto it = first; it != last; ++it) {
      const Current &c = now_.records[it->second];
      std::optional<FieldRestore> r;
      if (!c.infoKnown || !(r = RestoreFields(record, c.info)) || r->writes.empty()) {
        continue;
      }
      if (chosen == nullptr || c.index.infoRecordNo.get() == record.index.infoRecordNo.get()) {
        chosen = &c;
        restore = std::move(r);
      }
    }
    if (chosen == nullptr) {
      const Current *current = anyByName(undone.name, record.index.infoRecordNo.get());
      if (current == nullptr || !current->infoKnown) {
        undone.outcome = UndoOutcome::kRecordGone;
        undone.detail = "the base lists no record of the file";
        return;
      }
      // Every field as it was before (kAsItWas), or one changed again since.
      restore = RestoreFields(record, current->info);
      undone.now = current->info;
      undone.then = current->info;
      for (const FieldWrites::Range &range : record.written) {
        std::memcpy(reinterpret_cast<uint8_t *>(&*undone.then) + range.offset,
                    reinterpret_cast<const uint8_t *>(&record.info) + range.offset, range.size);
      }
      undone.outcome = restore ? UndoOutcome::kAsItWas : UndoOutcome::kChangedSince;
      return;
    }
    undone.now = chosen->info;
    undone.then = restore->record;
    undone.outcome = UndoOutcome::kRestored;
    undone.detail = FieldNames(restore->writes.ranges());
    step.plan = Plan::kRestore;
    step.current = *chosen;
    step.info = restore->record;
    step.writes = std::move(restore->writes);
    step.infoRecordNo = chosen->index.infoRecordNo.get();
  }

  // A record an undo registered goes again (undo of an undo), its file back to where offline
  // had moved it.
  void planRemove(const HistoryRecord &record, Step &step) {
    UndoneRecord &undone = report_.records[step.report];
    if (undone.name.empty()) {
      undone.outcome = UndoOutcome::kRecordGone;
      undone.detail = "a description record no file names: a repair drops it";
      return;
    }
    const Current *exact = exactByName(undone.name, record.info);
    if (exact == nullptr) {
      const Current *any = anyByName(undone.name);
      undone.outcome = any == nullptr ? UndoOutcome::kAsItWas : UndoOutcome::kChangedSince;
      if (any != nullptr) {
        undone.now = any->info;
        undone.then = record.info;
      }
      return;
    }
    step.plan = Plan::kRemove;
    step.current = *exact;
    undone.outcome = UndoOutcome::kRemoved;
    // The arriving side of a move whose other side is not found (undo_move.h) only loses its
    // record: its file stays, so that no record ever names a file moved away from under it.
    if (const auto dir = AddedFrom(record.fate); dir && entryKind_ != "mv") {
      step.moveTo = *dir;
      undone.outcome = UndoOutcome::kRemovedMoved;
      undone.detail = "to " + *dir;
    }
  }

  void fail(Step &step, const std::string &why) {
    out(step).outcome = UndoOutcome::kFailed;
    out(step).detail = why;
    report_.ioResult = dos_.lastIoResult != dos::kIoOk ? dos_.lastIoResult : dos::kIoWriteFault;
  }

  // Each record is read again under the lock right before it is written: one changed in the
  // meantime is left alone.
  void applyRestores() {
    FileBase base(dos_, dataDir_, area_);
    bool opened = false;
    for (Step &step : steps_) {
      if (step.plan != Plan::kRestore) {
        continue;
      }
      if (!opened && !(opened = base.open())) {
        fail(step, "the base could not be opened");
        continue;
      }
      const BaseLock lock(dos_, dataDir_, area_);
      FileInfoRecord now;
      if (!lock.held() || !base.readInfo(step.infoRecordNo, now)) {
        fail(step, "the record could not be read");
        continue;
      }
      if (!putBack(step, now)) {
        out(step).outcome = UndoOutcome::kChangedSince;
        out(step).now = now;
        continue;
      }
      // Only the bytes put back are written (field_write.h: the board may rewrite another
      // field of the record at any moment, our lock or not).
      if (!step.writes.empty() &&
          !step.writes.writeTo(dos_, base.infoFile(), step.infoRecordNo, &step.info)) {
        fail(step, "the record could not be written");
        continue;
      }
      notify(UndoStep::kRecordWritten);
    }
    if (opened) {
      base.close();
    }
  }

  // Whether the record read again under the lock still takes the step: a whole entry's record
  // unchanged since the plan, or each field of a field-by-field one still what the change
  // wrote or was (the step is made again on the record as it is now).
  bool putBack(Step &step, const FileInfoRecord &now) {
    const HistoryRecord &record = out(step).record;
    if (record.written.empty() || !record.after) {
      return SameBytes(now, step.expected);
    }
    std::optional<FieldRestore> restore = RestoreFields(record, now);
    if (!restore) {
      return false;
    }
    step.info = restore->record;
    step.writes = std::move(restore->writes);
    return true;
  }

  // Moves a file between two directories as offline does: a complete, flushed copy first, and
  // the original goes only then. False leaves the original where it was.
  bool moveFile(const std::string &fromDir, const std::string &toDir, const std::string &name) {
    const std::string source = fromDir + name, dest = toDir + name;
    if (dos_.exists(dest)) {
      dos_.lastIoResult = dos::kIoAccessDenied;
      return false;
    }
    const int32_t size = dos_.fileSize(source);
    if (dos_.copyFileReplacingSafely(source, dest) != dos::kCopyOk || size < 0 ||
        dos_.fileSize(dest) != size) {
      dos_.deleteFile(dest);
      return false;
    }
    return dos_.deleteFile(source);
  }

  void applyRegistrations() {
    int16_t files = 0;
    int64_t kilobytes = 0;
    FileBase base(dos_, dataDir_, area_);
    bool opened = false;
    for (Step &step : steps_) {
      if (step.plan != Plan::kRegister) {
        continue;
      }
      const std::string &name = out(step).name;
      if (step.dropCopy) {
        // Checked again: only a copy still the same as the file in the area goes.
        if (sameContents(step.moveFrom + name, areaDir_ + name)) {
          dos_.deleteFile(step.moveFrom + name);
          notify(UndoStep::kFileMoved);
        }
      } else if (!step.moveFrom.empty()) {
        if (!moveFile(step.moveFrom, areaDir_, name)) {
          fail(step, "the file could not be moved back from " + step.moveFrom);
          continue;
        }
        notify(UndoStep::kFileMoved);
      }
      if (step.moveOnly) {
        continue;
      }
      if (!opened && !(opened = base.open())) {
        fail(step, "the base could not be opened");
        continue;
      }
      if (name.empty()) {
        const BaseLock lock(dos_, dataDir_, area_);
        if (!lock.held() || !base.infoFile().append(step.info)) {
          fail(step, "the description record could not be appended" + Refusal(base));
        } else {
          notify(UndoStep::kRecordWritten);
        }
        continue;
      }
      int32_t infoRecordNo = 0;
      if (!base.appendFile(report_.records[step.report].record.index, step.info, infoRecordNo)) {
        fail(step, "the records could not be appended" + Refusal(base));
        continue;
      }
      ++files;
      kilobytes += bbsdata::KilobytesOf(std::max(dos_.fileSize(areaDir_ + name), 0));
      notify(UndoStep::kRecordWritten);
    }
    if (opened) {
      base.close();
    }
    if (files > 0) {
      report_.totalsWritten = bbsdata::WriteBackAddedFiles(dos_, dataDir_, board_.working, files,
                                                           CappedKilobytes(kilobytes));
    }
  }

  // The records go through a pack that drops exactly them, chosen under the lock from the base
  // as it is then; every other record is kept as it is, its file there or not.
  void applyRemovals() {
    std::vector<Step *> removals;
    for (Step &step : steps_) {
      if (step.plan == Plan::kRemove) {
        if (!step.moveTo.empty()) {
          if (!moveFile(areaDir_, step.moveTo, out(step).name)) {
            fail(step, "the file could not be moved to " + step.moveTo);
            continue;
          }
          notify(UndoStep::kFileMoved);
        }
        removals.push_back(&step);
      }
    }
    if (removals.empty()) {
      return;
    }
    const BaseLock lock(dos_, dataDir_, area_);
    BaseNow now;
    if (!lock.held() || !ReadBaseNow(dos_, dataDir_, area_, now)) {
      for (Step *step : removals) {
        fail(*step, "the base could not be read");
      }
      return;
    }
    RepairSelection selection;
    for (const Current &c : now.records) {
      selection.records.push_back(RecordChoice{true, c.index.infoRecordNo.get()});
    }
    for (Step *step : removals) {
      bool chosen = false;
      const auto [first, last] = now.byName.equal_range(dos::AsciiUpper(out(*step).name));
      for (auto it = first; it != last && !chosen; ++it) {
        const Current &c = now.records[it->second];
        if (c.infoKnown && SameBytes(c.info, step->current.info) &&
            selection.records[it->second].keep) {
          selection.records[it->second].keep = false;
          chosen = true;
        }
      }
      if (!chosen) {
        out(*step).outcome = UndoOutcome::kAsItWas;
      }
    }
    PackOptions options;
    options.uploaderName = request_.uploaderName;
    options.dateText = request_.dateText;
    options.selection = &selection;
    options.history.recordedByCaller = true;
    const PackReport packed = PackFileBase(dos_, dataDir_, board_.working, options);
    if (!packed.replaced) {
      for (Step *step : removals) {
        fail(*step, "the base could not be rewritten without the record");
      }
      return;
    }
    report_.totalsWritten = report_.totalsWritten && packed.totalsWritten;
    notify(UndoStep::kRecordsDropped);
  }

  void notify(UndoStep step) const {
    if (request_.onStep) {
      request_.onStep(step);
    }
  }

public:
  bbsdata::Board &board_;
  dos::Dos &dos_;
  std::string dataDir_;
  unsigned area_;
  std::string areaDir_;
  const UndoRequest &request_;
  UndoReport &report_;
  BaseNow now_;
  std::vector<Step> steps_;
  std::string entryKind_;
};

// The undo's own entry for a change of order: the order it is about to replace.
HistoryEntry OrderEntry(const std::vector<PlannedRecord> &now, const UndoRequest &request,
                        uint64_t undoes) {
  HistoryEntry entry;
  entry.kind = "undo";
  entry.action = request.action;
  entry.undoes = undoes;
  entry.records = OrderImages(now);
  return entry;
}

// Each record of the entry: back at its place, there already, or gone.
void Tell(const HistoryEntry &entry, const std::vector<int64_t> &order,
          const std::vector<int64_t> &placed, UndoReport &report) {
  std::vector<int64_t> newPlace(order.size());
  for (std::size_t k = 0; k < order.size(); ++k)
    newPlace[static_cast<std::size_t>(order[k])] = static_cast<int64_t>(k);
  report.records.clear();
  for (std::size_t i = 0; i < entry.records.size(); ++i) {
    UndoneRecord undone;
    undone.name = entry.records[i].index.fileName.get();
    undone.record = entry.records[i];
    if (placed[i] < 0) {
      undone.outcome = UndoOutcome::kRecordGone;
    } else {
      const int64_t to = newPlace[static_cast<std::size_t>(placed[i])];
      undone.outcome = to == placed[i] ? UndoOutcome::kAsItWas : UndoOutcome::kReordered;
      undone.detail = "record " + std::to_string(to + 1);
    }
    report.records.push_back(std::move(undone));
  }
}

// Puts the order of `entry` back; `report` holds the entry and whether it was undone before.
UndoReport UndoReorder(bbsdata::Board &board, const UndoRequest &request, const HistoryEntry &entry,
                       UndoReport report) {
  const unsigned area = board.working.currentArea;
  std::vector<int64_t> placed;
  std::vector<PlannedRecord> now;
  if (!ReadPlannedRecords(board.dos, board.dataDir(), area, now)) {
    report.refusal = UndoRefusal::kBaseCannotBeOpened;
    report.ioResult = board.dos.lastIoResult;
    return report;
  }
  const std::vector<int64_t> order = FormerOrder(now, entry.records, placed);
  Tell(entry, order, placed, report);
  if (request.dryRun || KeepsEveryPlace(order)) {
    // All in its order already: a first undo marks the entry undone with an empty entry of its
    // own, so that the next undo moves on to the one before.
    if (!request.dryRun && report.undoneBy == 0) {
      HistoryEntry mark = OrderEntry({}, request, entry.id);
      report.historyId = AppendHistory(board.dos, board.dataDir(), area, std::move(mark));
      if (!report.historyId) {
        report.refusal = UndoRefusal::kHistoryNotWritten;
        report.ioResult = board.dos.lastIoResult;
      }
    }
    return report;
  }
  // The order is made again under the area's lock, on exactly the records the replace writes,
  // and the undo's own entry is on the disk before the replace starts.
  bool historyFailed = false;
  HistoryEntry own; // for the last plan: a pack that starts over plans again
  PackOptions options;
  options.uploaderName = request.uploaderName;
  options.dateText = request.dateText;
  options.plan =
      [&](const std::vector<PlannedRecord> &records) -> std::optional<std::vector<int64_t>> {
    std::vector<int64_t> planned = FormerOrder(records, entry.records, placed);
    Tell(entry, planned, placed, report);
    if (KeepsEveryPlace(planned))
      return std::nullopt;
    own = OrderEntry(records, request, entry.id);
    return planned;
  };
  options.beforeReplace = [&] {
    report.historyId = AppendHistory(board.dos, board.dataDir(), area, std::move(own));
    if (!report.historyId) {
      historyFailed = true;
      return false;
    }
    if (request.onStep)
      request.onStep(UndoStep::kHistoryWritten);
    return true;
  };
  const PackReport pack = PackFileBase(board.dos, board.dataDir(), board.working, options);
  report.totalsWritten = pack.totalsWritten || pack.planGivenUp;
  if (historyFailed) {
    report.refusal = UndoRefusal::kHistoryNotWritten;
    report.ioResult = board.dos.lastIoResult;
    report.records.clear();
  } else if (!pack.replaced && !pack.planGivenUp) {
    report.ioResult = pack.ioResult != dos::kIoOk ? pack.ioResult : dos::kIoWriteFault;
    for (UndoneRecord &record : report.records)
      if (record.outcome == UndoOutcome::kReordered)
        record.outcome = UndoOutcome::kFailed;
  }
  return report;
}

UndoReport Refuse(UndoReport report, UndoRefusal refusal) {
  report.refusal = refusal;
  return report;
}

} // namespace

namespace {

uint64_t UndoerOf(const std::vector<HistoryEntry> &entries, uint64_t id) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->undoes == id) {
      return it->id;
    }
  }
  return 0;
}

// An entry undone on its own records (every kind but a change of order and a move between
// areas): nullopt when onlyIfChanges and nothing of it is to be done.
std::optional<UndoReport> UndoPlain(bbsdata::Board &board, const UndoRequest &request,
                                    const HistoryEntry &entry, UndoReport attempt,
                                    bool onlyIfChanges) {
  const unsigned area = board.working.currentArea;
  Undoer undoer(board, request, attempt);
  if (!undoer.readBase()) {
    return Refuse(attempt, UndoRefusal::kBaseCannotBeOpened);
  }
  undoer.plan(entry);
  if (onlyIfChanges && !undoer.changesAnything()) {
    return std::nullopt; // undone, and all as it was before it
  }
  if (undoer.registers() && !BaseTakesNewFiles(board)) {
    attempt.records.clear();
    return Refuse(attempt, UndoRefusal::kBaseTakesNoFiles);
  }
  // An entry whose every record is as it was before it (a change a crash kept from being
  // made, or one undone by hand) is marked undone by an empty undo entry, so that the next
  // undo moves on to the one before; one with a record that cannot be undone yet (its file
  // not back) is left for a later undo.
  if (request.dryRun || (!undoer.changesAnything() && attempt.failures() > 0) ||
      (!undoer.changesAnything() && attempt.undoneBy != 0)) {
    return attempt;
  }
  attempt.historyId = AppendHistory(board.dos, board.dataDir(), area, undoer.entry(entry.id));
  if (!attempt.historyId) {
    attempt.ioResult = board.dos.lastIoResult;
    attempt.records.clear();
    return Refuse(attempt, UndoRefusal::kHistoryNotWritten);
  }
  undoer.notify(UndoStep::kHistoryWritten);
  undoer.apply();
  return attempt;
}

} // namespace

UndoReport UndoHistoryEntry(bbsdata::Board &board, const UndoRequest &request) {
  UndoReport report;
  if (!board.working.recordValid) {
    return Refuse(report, UndoRefusal::kNoWorkingRecord);
  }
  const unsigned area = board.working.currentArea;
  const HistoryContents history = ReadHistory(board.dos, board.dataDir(), area);
  if (!history.readable) {
    return Refuse(report, UndoRefusal::kHistoryUnreadable);
  }
  if (!FileBaseOpens(board)) {
    return Refuse(report, UndoRefusal::kBaseCannotBeOpened);
  }
  const std::vector<uint64_t> undone = UndoneEntries(history.entries);
  const auto isUndone = [&](uint64_t id) {
    return std::binary_search(undone.begin(), undone.end(), id);
  };
  // The entries to consider, newest first: the one named, or by default every entry that is no
  // undo; the first not undone is taken, or an undone one whose undo was cut short.
  std::vector<const HistoryEntry *> candidates;
  for (auto it = history.entries.rbegin(); it != history.entries.rend(); ++it) {
    if (request.id ? it->id == *request.id : it->kind != "undo") {
      candidates.push_back(&*it);
    }
  }
  if (request.id && candidates.empty()) {
    report.entry.id = *request.id;
    return Refuse(report, UndoRefusal::kNoSuchEntry);
  }
  for (const HistoryEntry *entry : candidates) {
    UndoReport attempt;
    attempt.entry = *entry;
    attempt.entry.records.clear();
    attempt.undoneBy = isUndone(entry->id) ? UndoerOf(history.entries, entry->id) : 0;
    if (IsReorderEntry(*entry)) {
      // A sort, or the undo of one: the order is put back (undo_reorder.h).
      UndoReport reordered = UndoReorder(board, request, *entry, attempt);
      if (!request.id && attempt.undoneBy != 0 &&
          std::none_of(reordered.records.begin(), reordered.records.end(),
                       [](const UndoneRecord &r) { return UndoOutcomeChanges(r.outcome); })) {
        continue; // undone, and all in its order
      }
      return reordered;
    }
    if (const std::optional<MovePair> pair = FindMovePair(board, history.entries, *entry)) {
      // One side of a move between areas: the whole move is reversed (undo_move.h).
      std::optional<UndoReport> moved =
          UndoMove(board, request, *pair, attempt, !request.id && attempt.undoneBy != 0, UndoPlain);
      if (!moved) {
        continue; // undone, and all as it was before it
      }
      return *moved;
    }
    std::optional<UndoReport> plain =
        UndoPlain(board, request, *entry, attempt, !request.id && attempt.undoneBy != 0);
    if (!plain) {
      continue; // undone, and all as it was before it
    }
    return *plain;
  }
  return Refuse(report, UndoRefusal::kNothingToUndo);
}

} // namespace cvfb::maintenance
