#include "maintenance/import_list.h"

#include "dos/host_io.h"
#include "filebase/base_files.h"
#include "filebase/base_lock.h"
#include "filebase/open_base.h"
#include "filebase/records.h"
#include "filebase/totals.h"
#include "maintenance/record_fields.h"
#include "text/cp437.h"

#include <algorithm>
#include <unordered_map>

namespace cvfb::maintenance {

using namespace filebase;

namespace {

// Records written under one hold of the area's lock: a few, so the board's other writers wait
// no longer than for an add, and the lock is not taken once a record.
constexpr std::size_t kRecordsPerLock = 32;

bool StoreLines(FileInfoRecord &record, const std::vector<std::string> &lines) {
  record.description.set(lines.empty() ? std::string() : lines[0]);
  for (std::size_t k = 0; k < kExtendedLineCount; ++k)
    record.extendedLines[k].set(k + 1 < lines.size() ? lines[k + 1] : std::string());
  return true;
}

// The entry's lines in code page 437 within the field rules; false with the reason.
bool RecordLines(const ListEntry &entry, ListEncoding encoding, ImportedLine &line) {
  std::vector<std::string> texts;
  for (const std::string &text : entry.lines) {
    std::string converted = text;
    if (encoding == ListEncoding::kUtf8) {
      const std::optional<std::string> cp437 = text::Utf8ToCp437(text);
      if (!cp437) {
        line.why = "a character that code page 437 cannot hold";
        return false;
      }
      converted = *cp437;
    }
    for (char &c : converted)
      if (static_cast<unsigned char>(c) < 32)
        c = ' ';
    texts.push_back(std::move(converted));
  }
  line.lines = FitListLines(texts, line.linesDropped);
  return true;
}

class Importer {
public:
  Importer(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
           const ImportRequest &request, ImportReport &report)
      : dos_(dos), dataDir_(dataDir), working_(working), request_(request), report_(report),
        base_(dos, dataDir, working.currentArea) {}

  bool open() {
    RecoverInterruptedPack(dos_, dataDir_, working_.currentArea);
    std::vector<FileIndexRecord> index;
    if (!base_.open() || IndexNamesUnheldDescriptions(base_) || !ReadIndex(base_, index)) {
      report_.ioResult = dos_.lastIoResult == dos::kIoOk ? dos::kIoReadFault : dos_.lastIoResult;
      return false;
    }
    for (std::size_t p = 0; p < index.size(); ++p)
      positions_.emplace(dos::AsciiUpper(index[p].fileName.get()), static_cast<int64_t>(p));
    count_ = static_cast<int64_t>(index.size());
    if (request_.addMissing && !files_.read(dos_, working_.currentAreaRecord.filePath.get())) {
      report_.ioResult = dos::kIoPathNotFound;
      return false;
    }
    return true;
  }

  void run(const DescriptionList &list) {
    // Entries and problems, merged into the list's order.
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
      entry(list.entries[e++]);
    }
    flush();
    base_.close();
  }

private:
  struct Pending {
    std::size_t line;
    int64_t position;
  };

  void entry(const ListEntry &entry) {
    ImportedLine line;
    line.lineNumber = entry.lineNumber;
    line.name = entry.name;
    if (!RecordLines(entry, request_.encoding, line)) {
      line.outcome = ImportOutcome::kUnparsable;
    } else if (line.lines.empty() || line.lines[0].empty()) {
      line.outcome = ImportOutcome::kNoDescription;
    } else if (const auto found = positions_.find(dos::AsciiUpper(entry.name));
               found != positions_.end()) {
      line.outcome = ImportOutcome::kSet;
      pending_.push_back({report_.lines.size(), found->second});
    } else if (!request_.addMissing) {
      line.outcome = ImportOutcome::kNotInBase;
    } else {
      add(line);
    }
    report_.lines.push_back(std::move(line));
    if (pending_.size() >= kRecordsPerLock)
      flush();
  }

  // Registers a listed file of the directory that the base lacks; a name listed twice is
  // registered once.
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
    positions_.emplace(name, -1);
    ++count_;
    if (request_.dryRun)
      return;
    FileInfoRecord info = NewFileInfoRecord(request_.uploaderName, request_.dateText, std::max(*size, 0));
    StoreLines(info, line.lines);
    int32_t infoRecordNo = 0;
    if (!base_.appendFile(name, info, infoRecordNo)) {
      line.outcome = ImportOutcome::kFailed;
      line.why = "its records could not be written";
      line.ioResult = dos_.lastIoResult;
      return;
    }
    ++report_.filesAdded;
    report_.totalsWritten =
        bbsdata::WriteBackAddedFiles(dos_, dataDir_, working_, 1, bbsdata::KilobytesOf(*size));
  }

  // The descriptions waiting, each read again and written under one hold of the lock: only the
  // description and the extended lines, onto the record as it is now.
  void flush() {
    if (pending_.empty())
      return;
    std::optional<BaseLock> lock;
    if (!request_.dryRun) {
      lock.emplace(dos_, dataDir_, working_.currentArea, LockFileCheck::kDescriptor);
      if (!lock->held()) {
        for (const Pending &p : pending_)
          fail(report_.lines[p.line], "the base is in use by another cvfbedit process");
        pending_.clear();
        return;
      }
    }
    for (const Pending &p : pending_)
      set(report_.lines[p.line], p.position);
    pending_.clear();
  }

  void set(ImportedLine &line, int64_t position) {
    const std::optional<int64_t> now = position < 0 ? std::nullopt : FindNow(base_, position, line.name);
    FileIndexRecord index;
    FileInfoRecord before;
    if (!now || !base_.readIndex(*now, index) || !base_.readInfo(index.infoRecordNo.get(), before)) {
      fail(line, "its record cannot be read");
      return;
    }
    FileInfoRecord after = before;
    if (!request_.update && before.description.get() != kNewFileDescription) {
      line.outcome = ImportOutcome::kKept;
      return;
    }
    StoreLines(after, line.lines);
    if (ChangedFields(before, after).empty()) {
      line.outcome = ImportOutcome::kKept;
      return;
    }
    if (request_.dryRun)
      return;
    if (!WriteHistory(request_.history, working_.currentArea, "import", {{index, before, "overwritten"}})) {
      fail(line, "the history could not be written");
      return;
    }
    if (!WriteChangedFields(dos_, base_, index.infoRecordNo.get(), before, after))
      fail(line, "its record could not be written");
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
  std::unordered_map<std::string, int64_t> positions_; // upper-case name: index position
  int64_t count_ = 0;
  std::vector<Pending> pending_;
};

} // namespace

std::size_t ImportReport::count(ImportOutcome outcome) const {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [outcome](const ImportedLine &l) { return l.outcome == outcome; }));
}

ImportReport ImportList(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
                        const ImportRequest &request) {
  ImportReport report;
  const DescriptionList list = ParseDescriptionList(request.list, request.format, request.listName);
  report.format = list.format;
  if (!working.recordValid) {
    report.ioResult = dos.lastIoResult = dos::kIoReadFault;
    return report;
  }
  Importer importer(dos, dataDir, working, request, report);
  if (!importer.open())
    return report;
  report.baseOpened = true;
  importer.run(list);
  return report;
}

} // namespace cvfb::maintenance
