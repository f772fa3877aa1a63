/*
 * Turns the description member carried by each chosen archive into the text of that file's
 * description record. Chosen files are queued first, then their archives are read in one batch,
 * and each result finds its file again through an index into the report. DescribeArea writes only
 * after the last archive was read, under one hold of the base lock and behind one history entry,
 * while DescribeRegisteredFiles writes each record as its archive is settled and keeps no history.
 * Report entries are only appended, so the indexes held by the queue and by the waiting writes
 * stay good for the whole run.
 */
#include "maintenance/describe.h"

#include "archive/description_text.h"
#include "dos/host_io.h"
#include "filebase/base_lock.h"
#include "filebase/history.h"
#include "filebase/record_update.h"
#include "maintenance/pack.h"
#include "maintenance/record_history.h"

#include <algorithm>
#include <map>
#include <optional>
#include <sys/stat.h>

namespace cvfb::maintenance {

using namespace filebase;

using namespace archive;

namespace {

constexpr std::size_t kStoredLines = 1 + kExtendedLineCount;
// Taken from the field's own type, so the cut in FitDescription follows the record layout.
constexpr std::size_t kLineCapacity = decltype(FileInfoRecord::description)::kCapacity;

// An outcome that falls out of the switch becomes kDamaged, which failed() counts as a failure, so
// an unexpected result is not taken for a described file.
DescribeOutcome FromArchive(ArchiveOutcome outcome) {
  switch (outcome) {
  case ArchiveOutcome::kFound:
    return DescribeOutcome::kDescribed;
  case ArchiveOutcome::kNoDescription:
    return DescribeOutcome::kNoDescription;
  case ArchiveOutcome::kEncrypted:
    return DescribeOutcome::kEncrypted;
  case ArchiveOutcome::kNotAnArchive:
    return DescribeOutcome::kNotAnArchive;
  case ArchiveOutcome::kDamaged:
    return DescribeOutcome::kDamaged;
  case ArchiveOutcome::kTimedOut:
    return DescribeOutcome::kTimedOut;
  case ArchiveOutcome::kTooLarge:
    return DescribeOutcome::kTooLarge;
  case ArchiveOutcome::kTooManyMembers:
    return DescribeOutcome::kTooManyMembers;
  case ArchiveOutcome::kNoReader:
    return DescribeOutcome::kNoReader;
  case ArchiveOutcome::kFileMissing:
    return DescribeOutcome::kFileMissing;
  case ArchiveOutcome::kCannotOpen:
    return DescribeOutcome::kCannotOpen;
  case ArchiveOutcome::kReadWhole: // never the outcome of a description's reading
    break;
  }
  return DescribeOutcome::kDamaged;
}

// A name an index record may hold for a file of the area's own directory.
bool IsPlainFileName(std::string_view name) {
  // "." and ".." hold none of the three characters and need their own test. The name is appended
  // to the area directory as it stands, so a separator or colon in it could lead out of that
  // directory.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string_view::npos;
}

// One file of the run, waiting for its archive.
struct Pending {
  // An index and not a pointer: the report's vector grows while files are added and may move its
  // elements.
  std::size_t reportIndex;
  std::string hostPath;
};

// Where a file's index record was, for the history of the records describe overwrites.
struct IndexAt {
  FileIndexRecord index{};
  int64_t position = -1;
};

// One run over one base, in the order add, run, commit. keepHistory has to come before run,
// because settle looks at history_ to decide whether a write waits or is made at once. The area
// directory and the limits are held as a view and a reference, so the caller's objects must
// outlive the run.
class Describer {
public:
  Describer(FileBase &base, dos::Dos &dos, std::string_view dataDir, unsigned area,
            std::string_view areaDir, bool onlyNew, bool dryRun, const ArchiveLimits &limits)
      : dos_(dos), dataDir_(dataDir), area_(area), areaDir_(areaDir), onlyNew_(onlyNew),
        dryRun_(dryRun), limits_(limits), readFrom_(IdentityOf(base)) {}

  // The writes wait until every archive was read, and then go to the history in one entry
  // before any is made (one append and one flush for the whole run).
  void keepHistory(std::string action) {
    history_ = true;
    action_ = std::move(action);
  }
  void remember(std::size_t reportIndex, const FileIndexRecord &index, int64_t position) {
    where_[reportIndex] = IndexAt{index, position};
  }

  // Adds a file to the report; it waits for its archive unless it can be settled at once.
  void add(DescribedFile file, std::vector<DescribedFile> &files) {
    // Stored before any test, so a refused file still has its entry in the report. The reference
    // below stays valid because nothing more is appended in this call.
    files.push_back(std::move(file));
    DescribedFile &added = files.back();
    if (!IsPlainFileName(added.name)) {
      added.outcome = DescribeOutcome::kBadName;
      return;
    }
    // The two parts are joined without a separator, so areaDir_ has to end in its backslash
    // already.
    const std::optional<std::string> host = dos_.hostPath(std::string(areaDir_) + added.name);
    if (!host) {
      added.outcome = DescribeOutcome::kFileMissing;
      return;
    }
    struct stat st;
    // lstat looks at the name itself where stat would look at the link's target. When lstat fails
    // the file is queued all the same, and the reader's outcome settles it.
    if (::lstat(host->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      added.outcome = DescribeOutcome::kLink;
      return;
    }
    pending_.push_back({files.size() - 1, *host});
  }

  void run(std::vector<DescribedFile> &files, const DescribeProgress &progress) {
    // Built in the order of pending_, so the index the reader hands back serves both lists.
    std::vector<std::string> paths;
    for (const Pending &p : pending_)
      paths.push_back(p.hostPath);
    // Counts results as they arrive and does not use their index. Files settled in add are not in
    // the total: with three files chosen and one missing, progress runs from 1 of 2 to 2 of 2.
    std::size_t done = 0;
    ReadArchiveDescriptionsBounded(paths, FinalLink::kNotFollowed, limits_,
                                   [&](std::size_t i, ArchiveDescription result) {
                                     settle(files, pending_[i].reportIndex, std::move(result));
                                     if (progress)
                                       progress(++done, paths.size());
                                   });
  }

private:
  void settle(std::vector<DescribedFile> &files, std::size_t reportIndex,
              ArchiveDescription result) {
    DescribedFile &file = files[reportIndex];
    file.outcome = FromArchive(result.outcome);
    file.member = std::move(result.member);
    file.format = std::move(result.format);
    if (file.outcome != DescribeOutcome::kDescribed)
      return;
    // FitDescription keeps an entry for each line it is given, up to six, so no lines here means
    // that the cleaning left none.
    FittedDescription fitted = FitDescription(CleanDescriptionText(result.bytes));
    if (fitted.lines.empty()) {
      file.outcome = DescribeOutcome::kEmpty;
      return;
    }
    file.lines = std::move(fitted.lines);
    file.linesDropped = fitted.dropped;
    file.linesCut = fitted.cut;
    // The lines and counts are filled in by now, so a dry run reports what would be stored.
    // Nothing joins waiting_, which makes commit return at once.
    if (dryRun_)
      return;
    // Only the index waits, as the text stays in the report entry. The outcome already says
    // kDescribed, so each later path that does not write has to change it.
    if (history_)
      waiting_.push_back(reportIndex);
    else
      write(file);
  }

public:
  // The waiting writes, under one hold of the lock: each file found as the base holds it now
  // (by name, when a pack moved it), the history entry appended for all of them, then the
  // writes of the two fields.
  void commit(std::vector<DescribedFile> &files, DescribeReport &report) {
    if (waiting_.empty())
      return;
    // Held to the end of the method, over the search, the history entry and the writes, so that
    // the positions found in the first loop still hold for the last one.
    const BaseLock lock(dos_, dataDir_, area_);
    if (!lock.held()) {
      for (const std::size_t i : waiting_) {
        files[i].outcome = DescribeOutcome::kRecordFailed;
        files[i].ioResult = dos_.lastIoResult;
      }
      return;
    }
    HistoryEntry entry;
    entry.kind = "describe";
    entry.action = action_;
    std::vector<std::pair<std::size_t, RecordTarget>> writes;
    for (const std::size_t i : waiting_) {
      DescribedFile &file = files[i];
      RecordTarget target = targetOf(file);
      // Reads the records anew, since those seen in the index walk may be old by the time the last
      // archive is done.
      const UpdateResult found = LocateFileRecords(dos_, dataDir_, area_, target);
      if (!found.written()) {
        settleFailure(file, found);
        continue;
      }
      // A description typed while the archives were read wins. The file is left out of the history
      // entry too, as its record is not overwritten.
      if (onlyNew_ && found.info.description.get() != kNewFileDescription) {
        file.outcome = DescribeOutcome::kKept;
        continue;
      }
      // Starts from the record just read, so the before and after images differ only in the
      // description and the extended lines.
      FileInfoRecord after = found.info;
      StoreDescription(after, file.lines);
      entry.records.push_back(OverwriteImage(found.index, found.info, after, found.position));
      // Aims the write at the place and the base found under this lock. If a pack dropped the file
      // at position 1, one that was at position 2 is now written at 1.
      target.position = found.position;
      target.readFrom = found.base;
      writes.emplace_back(i, std::move(target));
    }
    // All waiting files were kept or failed: no empty history entry is made, and historyId stays
    // unset.
    if (writes.empty())
      return;
    // Appended before the first write, so the old texts are on record even if the run stops
    // halfway through the writes. Without the entry no record is touched.
    report.historyId = AppendHistory(dos_, dataDir_, area_, std::move(entry));
    if (!report.historyId) {
      report.historyFailed = true;
      for (const auto &[i, target] : writes) {
        files[i].outcome = DescribeOutcome::kRecordFailed;
        files[i].ioResult = dos_.lastIoResult;
      }
      return;
    }
    for (const auto &[i, target] : writes)
      write(files[i], target);
  }

private:
  // A registered file has position -1 here and is found by its name. readFrom_ says which base the
  // position and record number were taken from.
  RecordTarget targetOf(const DescribedFile &file) const {
    RecordTarget target;
    target.position = file.position;
    target.fileName = file.name;
    target.readFrom = readFrom_;
    target.infoRecordNo = file.infoRecordNo;
    return target;
  }

  void write(DescribedFile &file) { write(file, targetOf(file)); }

  // Only the two fields are ours to change, and they go onto the record as the base holds it
  // at the moment of the write (filebase/record_update.h): the board or an operator may have
  // changed it while the archives were read, or a pack moved the file.
  void write(DescribedFile &file, const RecordTarget &target) {
    // All five extended lines are set, the empty ones too, or the tail of a longer old text would
    // remain. With two lines, k = 0 takes lines[1] and k = 1 to 4 are emptied.
    RecordChanges changes;
    changes.description(file.lines.empty() ? std::string() : file.lines[0]);
    for (std::size_t k = 0; k < kExtendedLineCount; ++k)
      changes.extendedLine(k, k + 1 < file.lines.size() ? file.lines[k + 1] : std::string());
    // Repeats the test of commit on the record as it is at the write. Without onlyNew_ the
    // condition stays empty and the old text does not matter.
    UpdateCondition stillNew;
    if (onlyNew_)
      stillNew = [](const FileIndexRecord &, const FileInfoRecord &info) {
        return info.description.get() == kNewFileDescription;
      };
    const UpdateResult result = UpdateFileRecords(dos_, dataDir_, area_, target, changes, stillNew);
    // The report then gives the place the file was written at, which differs from the one first
    // read if a pack moved it.
    if (result.written()) {
      file.position = result.position;
      file.infoRecordNo = result.infoRecordNo;
      return;
    }
    settleFailure(file, result);
  }

  static void settleFailure(DescribedFile &file, const UpdateResult &result) {
    // Record 0 is the header and belongs to no file, so 0 means that the result has no number to
    // give and the one read earlier is kept.
    file.infoRecordNo = result.infoRecordNo != 0 ? result.infoRecordNo : file.infoRecordNo;
    file.ioResult = result.ioResult;
    if (result.outcome == UpdateOutcome::kSkipped)
      file.outcome = DescribeOutcome::kKept;
    else if (result.outcome == UpdateOutcome::kFileGone)
      file.outcome = DescribeOutcome::kGone;
    else if (result.refusal == UpdateRefusal::kRecordUnreadable)
      file.outcome = DescribeOutcome::kRecordUnreadable;
    else
      file.outcome = DescribeOutcome::kRecordFailed;
  }

  dos::Dos &dos_;
  std::string dataDir_;
  unsigned area_;
  std::string_view areaDir_;
  bool onlyNew_;
  bool dryRun_;
  const ArchiveLimits &limits_;
  std::optional<BaseIdentity> readFrom_; // the base the files were chosen from
  std::vector<Pending> pending_;
  bool history_ = false;
  std::string action_;
  std::map<std::size_t, IndexAt> where_;
  std::vector<std::size_t> waiting_; // report indexes of the records to write
};

bool OpenBase(FileBase &base, dos::Dos &dos, std::string_view dataDir, unsigned area, bool dryRun,
              DescribeReport &report) {
  // Comes before the opening, so that the identity, positions and record numbers of the run are
  // all taken from the base the recovery leaves.
  RecoverInterruptedPack(dos, dataDir, area);
  // Read-only: the records are written through record_update, and a base held open for writing
  // while the archives are read would keep a pack from cron out (open_writers.h). The lock
  // file stays open for those writes.
  report.baseOpened = base.openReadOnly();
  if (report.baseOpened && !dryRun) {
    base.keepLockFileOpen();
  }
  // The last error is read only when the opening failed, with no other call in between that could
  // replace it.
  report.ioResult = report.baseOpened ? dos::kIoOk : dos.lastIoResult;
  return report.baseOpened;
}

bool MatchesAny(const std::vector<std::string> &masks, std::string_view name,
                std::vector<bool> &used) {
  bool matched = false;
  for (std::size_t i = 0; i < masks.size(); ++i) {
    if (dos::MatchesDosMask(masks[i], name)) {
      used[i] = true;
      matched = true;
    }
  }
  return matched;
}

} // namespace

// A plain file among the uploads, or an archive that carries no description, is an outcome
// like any other: there was nothing to take, and nothing went wrong. Only a file that should
// have been readable and was not is a failure.
bool DescribedFile::failed() const {
  switch (outcome) {
  case DescribeOutcome::kDescribed:
  case DescribeOutcome::kKept:
  case DescribeOutcome::kEmpty:
  case DescribeOutcome::kNoDescription:
  case DescribeOutcome::kNotAnArchive:
  case DescribeOutcome::kGone:
    return false;
  // An outcome not listed above counts as a failure, so a new enumerator has to be added there if
  // it is harmless.
  default:
    return true;
  }
}

std::string OutcomeText(const DescribedFile &file) {
  switch (file.outcome) {
  case DescribeOutcome::kDescribed:
    return "described";
  case DescribeOutcome::kKept:
    return "has a description";
  case DescribeOutcome::kEmpty:
    // The member keeps the spelling the archive gives it, so file_id.diz is raised to the usual
    // FILE_ID.DIZ for the report.
    return "empty " + dos::AsciiUpper(file.member);
  case DescribeOutcome::kNoDescription:
    return "no FILE_ID.DIZ";
  case DescribeOutcome::kEncrypted:
    return "encrypted";
  case DescribeOutcome::kNotAnArchive:
    return "not an archive";
  case DescribeOutcome::kDamaged:
    return "damaged archive";
  case DescribeOutcome::kTimedOut:
    return "timed out";
  case DescribeOutcome::kTooLarge:
    return "too large";
  case DescribeOutcome::kTooManyMembers:
    return "too many members";
  case DescribeOutcome::kNoReader:
    return "no reader for " + file.format;
  case DescribeOutcome::kFileMissing:
    return "file not found";
  case DescribeOutcome::kCannotOpen:
    return "cannot be opened";
  case DescribeOutcome::kBadName:
    return "not a file name";
  case DescribeOutcome::kLink:
    return "a symbolic link, not read";
  case DescribeOutcome::kRecordUnreadable:
    return "record cannot be read";
  case DescribeOutcome::kRecordFailed:
    return "record not written";
  case DescribeOutcome::kGone:
    return "no longer in the base";
  }
  return "damaged archive";
}

std::size_t DescribeReport::count(DescribeOutcome outcome) const {
  return static_cast<std::size_t>(
      std::count_if(files.begin(), files.end(),
                    [outcome](const DescribedFile &f) { return f.outcome == outcome; }));
}

std::size_t DescribeReport::failures() const {
  return static_cast<std::size_t>(
      std::count_if(files.begin(), files.end(), [](const DescribedFile &f) { return f.failed(); }));
}

// Cuts by count first and then by width. Twelve lines of 60 characters give six lines of 50, with
// dropped 6 and cut 6, since a dropped line is not counted as cut as well.
FittedDescription FitDescription(const std::vector<std::string> &cleaned) {
  FittedDescription fitted;
  const std::size_t kept = std::min(cleaned.size(), kStoredLines);
  fitted.dropped = cleaned.size() - kept;
  for (std::size_t i = 0; i < kept; ++i) {
    std::string line = cleaned[i].substr(0, kLineCapacity);
    // Compared before trailing spaces go, so their removal alone does not count as a cut.
    if (line.size() < cleaned[i].size())
      ++fitted.cut;
    // For a line of spaces only the search gives npos, and npos + 1 wraps to 0, so the whole line
    // is erased and stays as an empty one.
    line.erase(line.find_last_not_of(' ') + 1);
    fitted.lines.push_back(std::move(line));
  }
  return fitted;
}

// Makes the after image for the history, while the record itself is changed through RecordChanges
// in write(). Both must place the lines alike, or the history would not match what was stored.
void StoreDescription(FileInfoRecord &record, const std::vector<std::string> &lines) {
  record.description.set(lines.empty() ? std::string() : lines[0]);
  for (std::size_t k = 0; k < kExtendedLineCount; ++k)
    record.extendedLines[k].set(k + 1 < lines.size() ? lines[k + 1] : std::string());
}

DescribeReport DescribeArea(dos::Dos &dos, std::string_view dataDir, unsigned area,
                            std::string_view areaDir, const DescribeRequest &request,
                            const DescribeProgress &progress, const ArchiveLimits &limits) {
  DescribeReport report;
  FileBase base(dos, dataDir, area);
  if (!OpenBase(base, dos, dataDir, area, request.dryRun, report))
    return report;
  // Without force only records that still hold the new-file text may be replaced, and this is
  // tested again at the write.
  Describer describer(base, dos, dataDir, area, areaDir, !request.force, request.dryRun, limits);
  describer.keepHistory(request.action);
  std::vector<bool> used(request.names.size(), false);
  // Taken once, so records appended to the index during the walk are not looked at.
  const int64_t count = base.indexCount();
  for (int64_t position = 0; position < count; ++position) {
    FileIndexRecord index;
    if (!base.readIndex(position, index))
      break;
    DescribedFile file;
    file.name = index.fileName.get();
    file.infoRecordNo = index.infoRecordNo.get();
    file.position = position;
    // Tested before the description record is read, so a file that was not asked for costs no read
    // and cannot add an error to the report.
    if (!request.names.empty() && !MatchesAny(request.names, file.name, used))
      continue;
    FileInfoRecord info;
    if (!base.readInfo(file.infoRecordNo, info)) {
      file.outcome = DescribeOutcome::kRecordUnreadable;
      file.ioResult = dos.lastIoResult;
      report.files.push_back(std::move(file));
    } else if (request.force || info.description.get() == kNewFileDescription) {
      // The report's size is the index the file is about to get, so this has to come before add
      // appends it.
      describer.remember(report.files.size(), index, position);
      describer.add(std::move(file), report.files);
    } else if (!request.names.empty()) {
      file.outcome = DescribeOutcome::kKept;
      report.files.push_back(std::move(file));
    }
  }
  for (std::size_t i = 0; i < request.names.size(); ++i)
    if (!used[i])
      report.unmatchedNames.push_back(request.names[i]);
  describer.run(report.files, progress);
  // Comes before the close, because the lock file that OpenBase keeps open for these writes
  // belongs to `base`.
  describer.commit(report.files, report);
  base.close();
  return report;
}

DescribeReport DescribeRegisteredFiles(dos::Dos &dos, std::string_view dataDir, unsigned area,
                                       std::string_view areaDir,
                                       const std::vector<RegisteredFile> &files, bool dryRun,
                                       const DescribeProgress &progress,
                                       const ArchiveLimits &limits) {
  DescribeReport report;
  FileBase base(dos, dataDir, area);
  if (!OpenBase(base, dos, dataDir, area, dryRun, report))
    return report;
  // onlyNew is false, so the stored text does not matter, and keepHistory is not called, so settle
  // writes each record at once.
  Describer describer(base, dos, dataDir, area, areaDir, false, dryRun, limits);
  for (const RegisteredFile &registered : files) {
    DescribedFile file;
    file.name = registered.name;
    file.infoRecordNo = registered.infoRecordNo;
    describer.add(std::move(file), report.files);
  }
  describer.run(report.files, progress);
  base.close();
  return report;
}

} // namespace cvfb::maintenance
