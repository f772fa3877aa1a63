#include "maintenance/import_list.h"

#include "dos/host_io.h"
#include "filebase/base_files.h"
#include "filebase/base_lock.h"
#include "filebase/open_base.h"
#include "filebase/records.h"
#include "filebase/totals.h"
#include "maintenance/mapped_base.h"
#include "maintenance/name_positions.h"
#include "maintenance/record_fields.h"
#include "maintenance/remove_records.h"
#include "maintenance/run_beside.h"
#include "text/cp437.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace cvfb::maintenance {

using namespace filebase;

namespace {

// Records written under one hold of the area's lock: copies into a mapping, about a tenth of a
// millisecond for these, so another cvfbedit process waits no longer than for an add's batch.
// Each hold costs its lock pair and the look that the base is still the one mapped (some tens
// of microseconds): 256 a hold made those a tenth of a 32,000-line import; 1,024 makes them a
// fortieth, and more gained nothing measurable.
constexpr std::size_t kRecordsPerLock = 1024;

// How many names ahead the name table's slot is asked for (NamePositions::prefetch).
constexpr int kNamesAhead = 16;
// How many writes ahead their records are asked for (MappedBase::prefetch).
constexpr std::size_t kRecordsAhead = 16;

// The lines stored into `after` (the description, then the extended lines; those the lines do not
// reach are emptied), only in the fields where they differ from `now`'s, and `writes` (cleared
// first) gets each of those fields: what ChangedFieldWrites
// finds between `now` and the record after, without comparing every field (the lines are all a
// store changes). A text's set() writes its length byte and characters, so the field changes
// exactly when those differ. `after` may be `now`; else its other fields are left as they are,
// and a field it gets is `now`'s with the line's text set into it (a decision on a record in
// the mapping copies no more of it than that).
void StoreLines(const FileInfoRecord &now, const std::vector<std::string> &lines,
                FileInfoRecord &after, FieldWrites &writes) {
  writes.clear();
  const auto store = [&](const auto &field, auto &fieldAfter, std::size_t k) {
    const std::string_view text =
        k < lines.size() ? std::string_view(lines[k]) : std::string_view();
    const std::size_t n = std::min(text.size(), field.kCapacity);
    if (field.bytes[0] == n && (n == 0 || std::memcmp(field.bytes.data() + 1, text.data(), n) == 0))
      return;
    if (&fieldAfter != &field)
      fieldAfter = field; // what set() leaves behind the text stays as it is now
    fieldAfter.set(text);
    const auto offset =
        static_cast<std::size_t>(field.bytes.data() - reinterpret_cast<const uint8_t *>(&now));
    writes.add(offset, sizeof field);
  };
  store(now.description, after.description, 0);
  for (std::size_t k = 0; k < kExtendedLineCount; ++k)
    store(now.extendedLines[k], after.extendedLines[k], k + 1);
}

// The lines stored into `record`, as above.
void StoreLines(FileInfoRecord &record, const std::vector<std::string> &lines) {
  FieldWrites writes;
  StoreLines(record, lines, record, writes);
}

std::string_view NameOf(const FileIndexRecord &index) {
  return {reinterpret_cast<const char *>(index.fileName.bytes.data() + 1), index.fileName.length()};
}

// The entry's lines in code page 437 within the field rules; false with the reason.
// The entry's lines are converted where they stand and moved into the report, not copied.
bool RecordLines(ListEntry &entry, ListEncoding encoding, ImportedLine &line) {
  for (std::string &text : entry.lines) {
    if (encoding == ListEncoding::kUtf8) {
      std::optional<std::string> cp437 = text::Utf8ToCp437(text);
      if (!cp437) {
        line.why = "a character that code page 437 cannot hold";
        return false;
      }
      text = std::move(*cp437);
    }
    for (char &c : text)
      c = static_cast<unsigned char>(c) < 32 ? ' ' : c;
  }
  line.lines = FitListLines(std::move(entry.lines), line.linesDropped);
  return true;
}

// An import in three steps: every line is decided on the base as read (which records get a
// description, which files are added); the before-images of all of them go to the history in
// one entry; then the records are written, a few under each hold of the lock, each read again
// and given the after bytes of its image, only in the fields the image holds, onto the record
// as it is now, when those fields still hold the bytes before.
// Without a history nothing waits for the decisions: each line is decided as its record is
// written, on the record as it is now, a few records under each hold of the lock.
class Importer {
public:
  Importer(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
           const ImportRequest &request, ImportReport &report)
      : dos_(dos), dataDir_(dataDir), working_(working), request_(request), report_(report),
        base_(dos, dataDir, working.currentArea) {}

  // The lines are decided on the base as mapped for the writes, with nothing copied; a dry run,
  // which never opens it for writing (no lock file made, no interrupted pack finished), or a
  // base that cannot be mapped, is read front to back once, as a report reads it.
  bool open() {
    const unsigned area = working_.currentArea;
    if (!request_.dryRun) {
      RecoverInterruptedPack(dos_, dataDir_, area);
      if (!base_.open() || IndexNamesUnheldDescriptions(base_)) {
        report_.ioResult = dos_.lastIoResult == dos::kIoOk ? dos::kIoReadFault : dos_.lastIoResult;
        return false;
      }
      mapped_.map(base_);
    }
    if (!mapped_.mapped() && !ReadPlannedRecords(dos_, dataDir_, area, records_)) {
      report_.ioResult = dos_.lastIoResult == dos::kIoOk ? dos::kIoReadFault : dos_.lastIoResult;
      return false;
    }
    count_ = mapped_.mapped() ? mapped_.indexCount() : static_cast<int64_t>(records_.size());
    names_ = NamePositions(static_cast<std::size_t>(count_) + 64);
    for (int64_t p = 0; p < count_; ++p) {
      if (p + kNamesAhead < count_)
        names_.prefetch(NameOf(indexAt(p + kNamesAhead)));
      names_.insert(NameOf(indexAt(p)), p);
    }
    if (mapped_.mapped())
      guessPositions();
    if (request_.addMissing && !files_.read(dos_, working_.currentAreaRecord.filePath.get())) {
      report_.ioResult = dos::kIoPathNotFound;
      return false;
    }
    return true;
  }

  void run(DescriptionList &list) {
    writeAsDecided_ = !request_.dryRun && !request_.history;
    keepsHistory_ = !request_.dryRun && request_.history;
    decide(list);
    if (keepsHistory_) {
      // While the disk takes the entry, the pages the records will be written in are made
      // writable (which changes no byte of them).
      const auto readyPages = [this] {
        for (std::size_t first = 0; first < pending_.size(); first += kRecordsPerLock)
          prepareWrites(first, std::min(pending_.size(), first + kRecordsPerLock));
      };
      if (!WriteHistory(request_.history, working_.currentArea, "import", images_, readyPages)) {
        for (const Pending &p : pending_)
          fail(report_.lines[p.line], "the history could not be written");
        pending_.clear();
      }
      // As the files are now, the board's appends meanwhile included.
      mapped_.remapIfGrown(base_);
    }
    if (!request_.dryRun)
      write(pending_.size());
    mapped_.unmap();
    base_.close();
  }

private:
  static constexpr std::size_t kNoImage = SIZE_MAX;
  struct Pending {
    std::size_t line;
    int64_t position;     // -1: a file to add
    std::size_t addition; // its records in additions_
    // Where images_ keeps the fields its write changes, before and after (kNoImage: none is
    // kept, the write is decided on the record as it is under the lock).
    std::size_t image = kNoImage;
    FileIndexRecord index{}; // as decided from the mapping: the write most likely goes there
  };

  // The base as read for the decisions: the mapping, or the records read from it.
  FileIndexRecord indexAt(int64_t position) const {
    return mapped_.mapped() ? mapped_.index(position)
                            : records_[static_cast<std::size_t>(position)].index;
  }
  // The records of the file named at `position` as they are now; false when it names no
  // description record the file holds. From the mapping when there is one, looked up by name (a
  // replace of the base by another process between two blocks of writes maps the new files,
  // where the file may stand elsewhere); else under the lock from the open base, and for a
  // decision from the records as read.
  bool recordNow(int64_t position, std::string_view name, bool underLock, FileIndexRecord &index,
                 FileInfoRecord &info) {
    if (mapped_.mapped()) {
      if (!mappedNow(position, name, index))
        return false;
      std::memcpy(&info, mapped_.infoBytes(index.infoRecordNo.get()), sizeof info);
      return true;
    }
    if (!underLock) {
      const PlannedRecord &record = records_[static_cast<std::size_t>(position)];
      index = record.index;
      info = record.info;
      return record.described;
    }
    const std::optional<int64_t> now = FindNow(base_, position, name);
    return now && base_.readIndex(*now, index) && base_.readInfo(index.infoRecordNo.get(), info);
  }

  // The index record in the mapping of the file named at `position` as it is now; false when it
  // names no description record the mapping holds.
  bool mappedNow(int64_t position, std::string_view name, FileIndexRecord &index) const {
    const std::optional<int64_t> now = mapped_.findNow(position, name);
    if (!now)
      return false;
    index = mapped_.index(*now);
    const int64_t n = index.infoRecordNo.get();
    return n >= 1 && n < mapped_.infoCount();
  }

  // The index record of a write decided from the mapping as it is now: the one decided while it
  // stands where it stood, byte for byte (it names the same description record), else the one
  // naming the file now (mappedNow). The line's name is read only then.
  bool decidedNow(const Pending &pending, const std::string &name, FileIndexRecord &index) const {
    if (pending.position < mapped_.indexCount()) {
      index = mapped_.index(pending.position);
      const int64_t n = index.infoRecordNo.get();
      if (std::memcmp(&index, &pending.index, sizeof index) == 0 && n >= 1 &&
          n < mapped_.infoCount())
        return true;
    }
    return mappedNow(pending.position, name, index);
  }

  // The place in the report of a line made there.
  std::size_t lineOf(const ImportedLine &line) const {
    return static_cast<std::size_t>(&line - report_.lines.data());
  }

  // Each line of the list is looked up by its first word on the thread that makes the name
  // table, while this one parses the list: there the table is in the processor's cache, where
  // this thread would wait for each slot to come from the other's. A decision then takes the
  // position guessed for its line when the index record there names its file (a guess is the
  // table's answer for the line's first word, so a guess that names the file is the table's
  // answer for it), and else asks the table.
  static constexpr int32_t kNoGuess = -1;
  void guessPositions() {
    const std::string_view bytes = request_.list;
    for (std::size_t start = 0; start < bytes.size();) {
      const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
      const std::string_view line = bytes.substr(start, end - start);
      const std::string_view word = line.substr(0, line.find_first_of(" \t\r"));
      const std::optional<int64_t> position = names_.find(word);
      guesses_.push_back(position && *position >= 0 && *position <= INT32_MAX
                             ? static_cast<int32_t>(*position)
                             : kNoGuess);
      start = end + 1;
    }
  }
  int32_t guessAt(std::size_t lineNumber) const {
    return lineNumber >= 1 && lineNumber <= guesses_.size() ? guesses_[lineNumber - 1] : kNoGuess;
  }
  // The position of the index record naming the line's file, as the name table says.
  std::optional<int64_t> positionOf(const ImportedLine &line) const {
    const int32_t guess = guessAt(line.lineNumber);
    if (guess != kNoGuess && guess < mapped_.indexCount() && mapped_.names(guess, line.name))
      return guess;
    return names_.find(line.name);
  }

  // Entries and problems, in the list's order.
  void decide(DescriptionList &list) {
    report_.lines.reserve(list.entries.size() + list.problems.size());
    pending_.reserve(list.entries.size());
    if (keepsHistory_)
      images_.reserve(list.entries.size() * 100); // about what one takes
    std::size_t e = 0, p = 0;
    while (e < list.entries.size() || p < list.problems.size()) {
      if (p < list.problems.size() &&
          (e == list.entries.size() || list.problems[p].lineNumber < list.entries[e].lineNumber)) {
        ImportedLine line;
        line.lineNumber = list.problems[p].lineNumber;
        line.why = list.problems[p].why;
        report_.lines.push_back(std::move(line));
        ++p;
        continue;
      }
      if (e + kNamesAhead < list.entries.size() &&
          guessAt(list.entries[e + kNamesAhead].lineNumber) == kNoGuess)
        names_.prefetch(list.entries[e + kNamesAhead].name);
      entry(list.entries[e++]);
      if (writeAsDecided_ && pending_.size() - written_ >= kRecordsPerLock)
        write(pending_.size());
    }
  }

  // The entry's texts are moved into the report, not copied; its line is made in the report.
  void entry(ListEntry &entry) {
    ImportedLine &line = report_.lines.emplace_back();
    line.lineNumber = entry.lineNumber;
    line.name = std::move(entry.name);
    if (!RecordLines(entry, request_.encoding, line)) {
      line.outcome = ImportOutcome::kUnparsable;
    } else if (line.lines.empty() || line.lines[0].empty()) {
      line.outcome = ImportOutcome::kNoDescription;
    } else if (const std::optional<int64_t> position = positionOf(line)) {
      describe(line, *position);
    } else if (!request_.addMissing) {
      line.outcome = ImportOutcome::kNotInBase;
    } else {
      add(line);
    }
  }

  void describe(ImportedLine &line, int64_t position) {
    if (position < 0) {
      line.outcome = ImportOutcome::kKept; // listed twice: added by its first line
      return;
    }
    if (writeAsDecided_) {
      // Decided by set(), on the record as it is now under the lock: read once, no sooner.
      line.outcome = ImportOutcome::kSet;
      pending_.push_back({lineOf(line), position, 0});
      return;
    }
    // The record is decided where it stands in the mapping, else on a copy made once for all:
    // thousands are read, and a record is hundreds of bytes. `after_` holds only the fields the
    // lines change, which are all the image keeps of it.
    FileIndexRecord &index = index_;
    const FileInfoRecord *now = &before_;
    if (mapped_.mapped()) {
      if (!mappedNow(position, line.name, index)) {
        fail(line, "its record went or cannot be read");
        return;
      }
      now = reinterpret_cast<const FileInfoRecord *>(mapped_.infoBytes(index.infoRecordNo.get()));
    } else if (!recordNow(position, line.name, false, index, before_)) {
      fail(line, "its record went or cannot be read");
      return;
    }
    const FileInfoRecord &before = *now;
    FileInfoRecord &after = after_;
    StoreLines(before, line.lines, after, writes_);
    if (!Wanted(before) || writes_.empty()) {
      line.outcome = ImportOutcome::kKept;
      return;
    }
    line.outcome = ImportOutcome::kSet;
    std::size_t image = kNoImage;
    if (keepsHistory_)
      image = images_.addOverwrite(index, position, before, after, writes_.ranges());
    pending_.push_back({lineOf(line), position, 0, image, index});
  }

  bool Wanted(const FileInfoRecord &record) const {
    return request_.update || record.description.view() == kNewFileDescription;
  }
  // The same of the description record at `record` as it stands (in the mapping).
  bool WantedAt(const uint8_t *record) const {
    return Wanted(*reinterpret_cast<const FileInfoRecord *>(record));
  }

  // A listed file of the directory that the base lacks; a name listed twice is added once.
  void add(ImportedLine &line) {
    const std::optional<int32_t> size =
        IsDosFileName(line.name) ? files_.find(dos::AsciiUpper(line.name)) : std::nullopt;
    if (!size) {
      line.outcome = ImportOutcome::kNotInDirectory;
      return;
    }
    if (count_ >= kMaxFileCount) {
      line.outcome = ImportOutcome::kBaseFull;
      return;
    }
    line.outcome = ImportOutcome::kAdded;
    const std::string name = dos::AsciiUpper(line.name);
    names_.insert(name, -1);
    ++count_;
    FileInfoRecord info =
        NewFileInfoRecord(request_.uploaderName, request_.dateText, std::max(*size, 0));
    StoreLines(info, line.lines);
    if (keepsHistory_)
      images_.add(HistoryImage(NewFileIndexRecord(name, 0), info, kFateAdded, -1));
    pending_.push_back({lineOf(line), -1, additions_.size()});
    additions_.push_back(info);
  }

  // The records are set through a mapping of the base's files when it can be made: a copy of
  // the changed bytes costs nothing beside a write of each, which would make an import of a
  // whole list dozens of times slower than reading it. Writes the pending records not yet
  // written, up to `until`.
  void write(std::size_t until) {
    for (; written_ < until; written_ = std::min(until, written_ + kRecordsPerLock)) {
      const BaseLock lock(dos_, dataDir_, working_.currentArea, LockFileCheck::kDescriptor);
      const bool ready = lock.held() && stillTheBase();
      const std::size_t first = written_;
      const std::size_t end = std::min(until, first + kRecordsPerLock);
      if (ready)
        prepareWrites(first, end);
      for (std::size_t i = first; i < end; ++i) {
        if (ready && i + kRecordsAhead < end)
          prefetchRecord(pending_[i + kRecordsAhead]);
        ImportedLine &line = report_.lines[pending_[i].line];
        if (!lock.held())
          fail(line, "the base is in use by another cvfbedit process");
        else if (!ready)
          fail(line, "the base was replaced and cannot be opened again");
        else if (pending_[i].position < 0)
          append(line, additions_[pending_[i].addition]);
        else if (pending_[i].image != kNoImage)
          setFromImage(line, pending_[i]);
        else
          set(line, pending_[i]);
      }
    }
  }

  // Asks the processor for the records a write from an image will read, some writes ahead: they
  // lie in the mapping, larger than the caches, in pages the processor does not fetch ahead.
  void prefetchRecord(const Pending &pending) const {
    const int64_t infoRecordNo = pending.index.infoRecordNo.get();
    if (!mapped_.mapped() || pending.image == kNoImage ||
        pending.position >= mapped_.indexCount() || infoRecordNo < 1 ||
        infoRecordNo >= mapped_.infoCount())
      return;
    mapped_.prefetch(pending.position, infoRecordNo);
  }

  // The description records a block of writes goes to, made writable at once when they lie
  // close together (as a list in the base's order puts them).
  void prepareWrites(std::size_t first, std::size_t end) {
    if (!mapped_.mapped())
      return;
    int64_t low = INT64_MAX, high = 0;
    for (std::size_t i = first; i < end; ++i) {
      const int64_t position = pending_[i].position;
      if (position < 0 || position >= mapped_.indexCount())
        continue;
      const int64_t n = mapped_.index(position).infoRecordNo.get();
      low = std::min(low, n);
      high = std::max(high, n);
    }
    if (high >= low && high - low < 2 * static_cast<int64_t>(end - first))
      mapped_.prepareWrites(low, high);
  }

  // A pack by another process replaced the files since they were opened: the base in place is
  // opened (and mapped) again, and each file is then found by its name.
  bool stillTheBase() {
    if (base_.infoFile().stillAtItsPath() && base_.indexFile().stillAtItsPath())
      return true;
    mapped_.unmap();
    base_.close();
    if (!base_.open())
      return false;
    mapped_.map(base_);
    return true;
  }

  // Without a history: decided here, on the record as it is now.
  void set(ImportedLine &line, const Pending &pending) {
    FileIndexRecord index;
    FileInfoRecord before;
    if (!recordNow(pending.position, line.name, true, index, before)) {
      fail(line, "its record went or cannot be read");
      return;
    }
    FileInfoRecord after = before;
    StoreLines(before, line.lines, after, writes_);
    if (!Wanted(before) || writes_.empty()) {
      line.outcome = ImportOutcome::kKept;
      return;
    }
    if (mapped_.mapped()) {
      mapped_.writeFields(index.infoRecordNo.get(), writes_, after);
    } else if (!WriteChangedFields(dos_, base_, index.infoRecordNo.get(), before, after)) {
      fail(line, "its record could not be written");
    }
  }

  // With a history: written as decided, from the image the history holds. The record as it is
  // now gets the image's after bytes only while its written fields still hold the bytes before
  // (the board's rewrites of other fields stay, and an undo puts back exactly what was there);
  // a record whose fields another writer changed meanwhile is left as it is. In the mapping the
  // record is checked and written where it stands, nothing copied.
  void setFromImage(ImportedLine &line, const Pending &pending) {
    FileIndexRecord index;
    if (mapped_.mapped()) {
      if (!decidedNow(pending, line.name, index)) {
        fail(line, "its record went or cannot be read");
        return;
      }
      settle(line, pending, mapped_.infoBytes(index.infoRecordNo.get()));
      return;
    }
    FileInfoRecord now;
    if (!recordNow(pending.position, line.name, true, index, now)) {
      fail(line, "its record went or cannot be read");
      return;
    }
    FileInfoRecord after = now;
    if (settle(line, pending, reinterpret_cast<uint8_t *>(&after)) &&
        !WriteChangedFields(dos_, base_, index.infoRecordNo.get(), now, after))
      fail(line, "its record could not be written");
  }

  // Gives the record at `record`, as it is now, its image's after bytes, and true; else leaves
  // it as it is, and its line says why not.
  bool settle(ImportedLine &line, const Pending &pending, uint8_t *record) {
    if (!WantedAt(record)) { // another writer described the file since it was read
      line.outcome = ImportOutcome::kKept;
      return false;
    }
    if (images_.putAfter(pending.image, record))
      return true;
    FileInfoRecord now, after;
    std::memcpy(&now, record, sizeof now);
    after = now;
    StoreLines(after, line.lines);
    if (std::memcmp(&now, &after, sizeof after) == 0)
      line.outcome = ImportOutcome::kKept; // described as the list says meanwhile
    else // what the history holds of the record would not undo this write
      fail(line, "its record was changed by another writer during the import");
    return false;
  }

  void append(ImportedLine &line, const FileInfoRecord &info) {
    int32_t infoRecordNo = 0;
    if (!base_.appendFile(dos::AsciiUpper(line.name), info, infoRecordNo)) {
      fail(line, "its records could not be written");
      if (const std::string refusal = base_.partOfRecordRefusal(); !refusal.empty()) {
        line.why += ": " + refusal;
      }
      return;
    }
    ++report_.filesAdded;
    report_.totalsWritten =
        bbsdata::WriteBackAddedFiles(dos_, dataDir_, working_, 1,
                                     bbsdata::KilobytesOf(info.fileSize.get())) &&
        report_.totalsWritten;
  }

  void fail(ImportedLine &line, const char *why) {
    line.outcome = ImportOutcome::kFailed;
    line.why = why;
    line.ioResult = dos_.lastIoResult;
  }

  dos::Dos &dos_;
  std::string dataDir_;
  bbsdata::WorkingArea &working_;
  const ImportRequest &request_;
  ImportReport &report_;
  FileBase base_;
  DirectorySizes files_;
  std::vector<PlannedRecord> records_; // when the base is not mapped
  NamePositions names_;                // index position, -1 for a file to add
  std::vector<int32_t> guesses_;       // by line number, from 1: positions looked up at open()
  int64_t count_ = 0;
  std::vector<Pending> pending_;
  std::size_t written_ = 0;     // pending_ before it are written
  bool writeAsDecided_ = false; // no history to wait for
  bool keepsHistory_ = false;   // the images go to the history before the writes
  std::vector<FileInfoRecord> additions_;
  HistoryRecords images_; // as the history keeps them, until the last record is written
  FileIndexRecord index_; // the records being decided
  FileInfoRecord before_, after_;
  FieldWrites writes_; // those of the record being imaged or written
  MappedBase mapped_;
};

} // namespace

std::size_t ImportReport::count(ImportOutcome outcome) const {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [outcome](const ImportedLine &l) { return l.outcome == outcome; }));
}

ImportReport ImportList(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
                        const ImportRequest &request) {
  ImportReport report;
  if (!working.recordValid) {
    report.format = ParseDescriptionList(request.list, request.format, request.listName).format;
    report.ioResult = dos.lastIoResult = dos::kIoReadFault;
    return report;
  }
  Importer importer(dos, dataDir, working, request, report);
  // The base is opened and its names are tabled on a second thread while the list is read here:
  // the reading is pure, so the two share nothing (`dos`, the base and `report` are the opening's
  // alone until both are done). The list's strings are made on this thread, which decides them.
  bool opened = false;
  DescriptionList list;
  RunBeside([&] { opened = importer.open(); },
            [&] { list = ParseDescriptionList(request.list, request.format, request.listName); });
  report.format = list.format;
  if (!opened)
    return report;
  report.baseOpened = true;
  importer.run(list);
  return report;
}

} // namespace cvfb::maintenance
