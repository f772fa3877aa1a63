#include "maintenance/repair.h"

#include "dos/file_access.h"
#include "dos/host_io.h"
#include "filebase/base_files.h"
#include "filebase/base_lock.h"
#include "filebase/history.h"
#include "filebase/open_base.h"
#include "filebase/replace.h"
#include "maintenance/record_fields.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <unordered_set>

namespace cvfb::maintenance {

using namespace filebase;

namespace {

std::string Num(int64_t n) { return std::to_string(n); }

RepairChange Change(RepairAction action, int64_t position, int64_t infoRecordNo, std::string name,
                    std::string detail) {
  RepairChange change;
  change.action = action;
  change.indexPosition = position;
  change.infoRecordNo = infoRecordNo;
  change.name = std::move(name);
  change.detail = std::move(detail);
  return change;
}

std::string BaseName(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The new base a repair makes: which records it keeps and with which description, what it
// registers, and every change that differs from the old base.
class Planner {
public:
  Planner(const BaseSurvey &survey, const RepairOptions &options, RepairReport &report)
      : s_(survey), options_(options), report_(report),
        used_(static_cast<std::size_t>(std::max<int64_t>(survey.infoCount, 0)), false) {}

  bool plan(dos::Dos &dos) {
    chooseRecords();
    inheritFromDuplicates();
    salvageCutRecord(dos);
    pairDamagedNumbers();
    noteMadeDescriptions();
    if (!readDescriptions(dos)) {
      return false;
    }
    notePartialRecords(dos);
    adoptUnlisted();
    return true;
  }

  const RepairSelection &selection() const { return selection_; }
  // What the repair drops (besides the index records the pack drops, which it records itself)
  // or overwrites, for the area's history.
  const std::vector<HistoryRecord> &history() const { return history_; }
  int64_t kept() const { return kept_ + static_cast<int64_t>(selection_.appended.size()); }
  int64_t kilobytes() const { return kilobytes_; }

private:
  void change(RepairAction action, int64_t position, int64_t infoRecordNo, std::string name,
              std::string detail) {
    report_.changes.push_back(
        Change(action, position, infoRecordNo, std::move(name), std::move(detail)));
  }

  const FileIndexRecord &at(int64_t p) const { return s_.index[static_cast<std::size_t>(p)]; }
  RecordChoice &choice(int64_t p) { return selection_.records[static_cast<std::size_t>(p)]; }

  void chooseRecords() {
    selection_.records.resize(s_.index.size());
    for (int64_t p = 0; p < static_cast<int64_t>(s_.index.size()); ++p) {
      const std::string name = at(p).fileName.get();
      const int64_t first = s_.firstOfName[static_cast<std::size_t>(p)];
      const std::optional<int32_t> size = s_.sizeOf(p);
      if (first != p) {
        choice(p).keep = false;
        change(RepairAction::kDuplicateDropped, p, -1, name,
               "the file is listed by record " + Num(first + 1));
        continue;
      }
      if (!size && options_.dropMissing) {
        choice(p).keep = false;
        change(RepairAction::kMissingDropped, p, -1, name, "missing from the area directory");
        continue;
      }
      if (!FieldsBeyondCapacity(at(p)).empty()) {
        change(RepairAction::kLengthClamped, p, -1, name, "fileName");
      }
      if (s_.ownsDescription(p)) {
        own(p, at(p).infoRecordNo.get());
      }
      ++kept_;
      kilobytes_ += bbsdata::KilobytesOf(size.value_or(-1));
    }
  }

  void own(int64_t p, int32_t infoRecordNo) {
    choice(p).source = infoRecordNo;
    used_[static_cast<std::size_t>(infoRecordNo)] = true;
  }

  // A file listed twice keeps its first record; when that one has no description of its own,
  // it takes the first the later records have, so the text stays with the file.
  void inheritFromDuplicates() {
    for (int64_t p = 0; p < static_cast<int64_t>(s_.index.size()); ++p) {
      const int64_t first = s_.firstOfName[static_cast<std::size_t>(p)];
      if (first == p || !s_.ownsDescription(p) || !choice(first).keep ||
          choice(first).source != 0) {
        continue;
      }
      own(first, at(p).infoRecordNo.get());
      change(RepairAction::kDescriptionTaken, first, at(p).infoRecordNo.get(),
             at(first).fileName.get(), "from record " + Num(p + 1));
    }
  }

  // The bytes left of a description record cut short at the end of the file: every field that
  // is whole in them (a text field: its length byte and its text) is kept for the index record
  // naming it; the others are as adding files makes them.
  void salvageCutRecord(dos::Dos &dos) {
    const auto rest =
        static_cast<std::size_t>(s_.infoBytes % static_cast<int64_t>(sizeof(FileInfoRecord)));
    if (rest == 0 || s_.infoCount == 0) {
      return;
    }
    int64_t owner = -1;
    for (int64_t p = 0; p < static_cast<int64_t>(s_.index.size()) && owner < 0; ++p) {
      if (choice(p).keep && choice(p).source == 0 && at(p).infoRecordNo.get() == s_.infoCount) {
        owner = p;
      }
    }
    uint8_t part[sizeof(FileInfoRecord)] = {};
    ReadOnlyFile info;
    if (owner < 0 || !info.open(dos, s_.infoPath) ||
        !info.read(s_.infoCount * static_cast<int64_t>(sizeof(FileInfoRecord)), part, rest)) {
      return;
    }
    const int32_t size = std::max(s_.sizeOf(owner).value_or(0), 0);
    FileInfoRecord record = NewFileInfoRecord(options_.uploaderName, options_.dateText, size);
    auto *bytes = reinterpret_cast<uint8_t *>(&record);
    std::vector<std::string> kept;
    const auto keepField = [&](const char *name, std::size_t offset, std::size_t length) {
      if (offset + length <= rest) {
        std::memcpy(bytes + offset, part + offset, length);
        kept.push_back(name);
      }
    };
    const auto keepText = [&](const char *name, std::size_t offset, std::size_t capacity) {
      const std::size_t length = part[offset];
      if (offset < rest && length <= capacity && offset + 1 + length <= rest) {
        std::memset(bytes + offset, 0, capacity + 1);
        std::memcpy(bytes + offset, part + offset, 1 + length);
        kept.push_back(name);
      }
    };
    keepText("reservedText1", 0, 50);
    keepText("description", 51, 50);
    keepText("uploaderName", 102, 30);
    keepField("uploaderNumber", 133, 2);
    keepText("uploadDate", 135, 10);
    keepField("reservedValue", 146, 4);
    keepField("fileSize", 150, 4);
    keepText("reservedText2", 154, 15);
    keepField("reservedByte", 170, 1);
    static const char *const kLines[] = {"extendedLines[1]", "extendedLines[2]", "extendedLines[3]",
                                         "extendedLines[4]", "extendedLines[5]"};
    for (std::size_t k = 0; k < kExtendedLineCount; ++k) {
      keepText(kLines[k], 171 + 51 * k, 50);
    }
    if (kept.empty()) {
      return;
    }
    choice(owner).salvaged = static_cast<int32_t>(selection_.salvaged.size());
    selection_.salvaged.push_back(record);
    salvaged_ = true;
    std::string fields;
    for (const std::string &field : kept) {
      fields += (fields.empty() ? "" : ", ") + field;
    }
    change(RepairAction::kPartialRecordKept, owner, s_.infoCount, at(owner).fileName.get(),
           Num(static_cast<int64_t>(rest)) + " bytes left; kept " + fields);
  }

  // An index record whose infoRecordNo alone is damaged (it names no record, one past the end,
  // or another index record's): the description where a packed base puts it (position + 1) is
  // its own when no other index record names that one.
  void pairDamagedNumbers() {
    for (int64_t p = 0; p < static_cast<int64_t>(s_.index.size()); ++p) {
      const int64_t no = at(p).infoRecordNo.get();
      const int64_t next = p + 1;
      if (!choice(p).keep || choice(p).source != 0 || choice(p).salvaged >= 0 || !s_.names(next) ||
          s_.owner[static_cast<std::size_t>(next)] >= 0 || used_[static_cast<std::size_t>(next)]) {
        continue;
      }
      own(p, static_cast<int32_t>(next));
      const std::string named =
          !s_.names(no) ? " names no record"
                        : " is record " + Num(s_.owner[static_cast<std::size_t>(no)] + 1) + "'s";
      change(RepairAction::kDescriptionPaired, p, next, at(p).fileName.get(),
             "infoRecordNo " + Num(no) + named + "; description record " + Num(next) +
                 " (the file's place) is named by no other");
    }
  }

  void noteMadeDescriptions() {
    for (int64_t p = 0; p < static_cast<int64_t>(s_.index.size()); ++p) {
      if (!choice(p).keep || choice(p).source != 0 || choice(p).salvaged >= 0) {
        continue;
      }
      const int64_t no = at(p).infoRecordNo.get();
      std::string why = no <= 0 ? "infoRecordNo " + Num(no) + " names no record"
                        : no >= s_.infoCount
                            ? "infoRecordNo " + Num(no) + " is past the end"
                            : "description record " + Num(no) + " belongs to record " +
                                  Num(s_.owner[static_cast<std::size_t>(no)] + 1);
      change(RepairAction::kDescriptionMade, p, no, at(p).fileName.get(), std::move(why));
    }
  }

  // One pass over the description file: the length bytes of the records kept, the texts of
  // the records dropped.
  bool readDescriptions(dos::Dos &dos) {
    if (s_.infoCount == 0) {
      change(RepairAction::kHeaderMade, -1, 0, BaseName(s_.infoPath), "an empty header");
    }
    return ForEachDescription(
        dos, s_, [this](int64_t no, const FileInfoRecord &record) { noteDescription(no, record); });
  }

  std::string ownerName(int64_t no) const {
    const int64_t owner = s_.owner[static_cast<std::size_t>(no)];
    return owner < 0 ? std::string() : at(owner).fileName.get();
  }

  void noteDescription(int64_t no, const FileInfoRecord &record) {
    if (!used_[static_cast<std::size_t>(no)]) {
      const int64_t owner = s_.owner[static_cast<std::size_t>(no)];
      change(RepairAction::kDescriptionDropped, owner, no, ownerName(no),
             owner < 0 ? "named by no index record" : "its index record was dropped");
      report_.changes.back().texts = TextsOf(record);
      // One whose index record goes is in the history with it (the pack records it).
      if (owner < 0) {
        HistoryRecord dropped;
        dropped.index.infoRecordNo.set(static_cast<int32_t>(no));
        dropped.info = record;
        dropped.fate = kFateUnnamed;
        history_.push_back(dropped);
      }
      return;
    }
    const std::vector<const char *> fields = FieldsBeyondCapacity(record);
    for (const char *field : fields) {
      change(RepairAction::kLengthClamped, -1, no, ownerName(no), field);
    }
    if (!fields.empty()) {
      HistoryRecord clamped;
      const int64_t owner = userOf(no);
      if (owner >= 0) {
        clamped.index = at(owner);
        clamped.position = owner;
      }
      clamped.info = record;
      clamped.after = record;
      ClampLengths(*clamped.after);
      clamped.written = ChangedFieldWrites(record, *clamped.after).ranges();
      clamped.fate = kFateOverwritten;
      history_.push_back(clamped);
    }
  }

  // The kept index record that gets description `no`.
  int64_t userOf(int64_t no) const {
    for (int64_t p = 0; p < static_cast<int64_t>(s_.index.size()); ++p) {
      if (selection_.records[static_cast<std::size_t>(p)].keep &&
          selection_.records[static_cast<std::size_t>(p)].source == no) {
        return p;
      }
    }
    return -1;
  }

  void notePartialRecords(dos::Dos &dos) {
    if (const int64_t rest = s_.indexBytes % static_cast<int64_t>(sizeof(FileIndexRecord))) {
      change(RepairAction::kPartialRecordDropped, -1, -1, BaseName(s_.indexPath),
             Num(rest) + " bytes");
    }
    const int64_t rest = s_.infoBytes % static_cast<int64_t>(sizeof(FileInfoRecord));
    if (rest == 0 || salvaged_) {
      return;
    }
    change(RepairAction::kPartialRecordDropped, -1, s_.infoCount, BaseName(s_.infoPath),
           Num(rest) + " bytes");
    // What the part holds is printed as a dropped description would be.
    FileInfoRecord part{};
    ReadOnlyFile info;
    if (info.open(dos, s_.infoPath) &&
        info.read(s_.infoCount * static_cast<int64_t>(sizeof(FileInfoRecord)), &part,
                  static_cast<std::size_t>(rest))) {
      report_.changes.back().texts = TextsOf(part);
    }
  }

  void adoptUnlisted() {
    if (!options_.adopt || !s_.directoryListed) {
      return;
    }
    std::unordered_set<std::string> listed;
    for (const FileIndexRecord &record : s_.index) {
      listed.insert(dos::AsciiUpper(record.fileName.get()));
    }
    std::vector<std::pair<std::string, int32_t>> unlisted;
    for (const auto &[name, size] : s_.files.entries()) {
      // A file too large for its size to be reported cannot be registered either.
      if (listed.count(name) == 0 && size >= 0) {
        unlisted.emplace_back(name, size);
      }
    }
    std::sort(unlisted.begin(), unlisted.end());
    for (const auto &[name, size] : unlisted) {
      if (kept() >= kMaxFileCount) {
        break;
      }
      selection_.appended.emplace_back(name, size);
      kilobytes_ += bbsdata::KilobytesOf(size);
      change(RepairAction::kFileAdopted, -1, -1, name, "registered in place");
      report_.changes.back().size = size;
    }
  }

  const BaseSurvey &s_;
  const RepairOptions &options_;
  RepairReport &report_;
  RepairSelection selection_;
  std::vector<bool> used_;
  int64_t kept_ = 0;
  int64_t kilobytes_ = 0;
  bool salvaged_ = false;
  std::vector<HistoryRecord> history_;
};

RepairReport Refused(RepairReport report, std::string reason) {
  report.outcome = RepairOutcome::kRefused;
  report.reason = std::move(reason);
  return report;
}

// Why the base cannot be repaired as it stands, or "" when it can.
std::string Refusal(const BaseSurvey &survey, const std::string &filePath) {
  if (!survey.directoryListed) {
    return "the area directory " + filePath + " cannot be listed";
  }
  if (!survey.indexOpened || !survey.infoOpened) {
    return "a file of the base is missing or cannot be read";
  }
  if (!survey.read) {
    return "the file base could not be read to its end";
  }
  return {};
}

// A new name for the file's inode: the old base survives the renames that replace it. Where
// the file system has no links the bytes are copied. A name already taken is never written
// over: the backup of an earlier repair may hold the only copy of a text.
bool KeepBackup(dos::Dos &dos, const std::string &path, const std::string &backup) {
  const auto host = dos.hostPath(path);
  const auto hostBackup = dos.hostPath(backup);
  if (!host || !hostBackup) {
    return false;
  }
  if (::link(host->c_str(), hostBackup->c_str()) == 0) {
    return true;
  }
  if (errno == EEXIST) {
    return false;
  }
  if (dos.exists(backup) || dos.copyFile(path, backup) != dos::kCopyOk) {
    return false;
  }
  // The copy is the old file kept: its owner, group and mode (dos/file_access.h).
  const std::optional<dos::FileAccess> access = dos::ReplacementAccessOf(*host);
  const int fd = ::open(hostBackup->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  const bool given = fd >= 0 && (!access || dos::ApplyAccess(fd, *access));
  if (fd >= 0) {
    ::close(fd);
  }
  return given;
}

// Backup pairs older than the history's age limit go, the newest three always stay.
void TrimBackups(dos::Dos &dos, std::string_view dataDir, unsigned area) {
  constexpr std::size_t kAlwaysKept = 3;
  const std::vector<int> numbers = BackupNumbers(dos, dataDir, area);
  if (numbers.size() <= kAlwaysKept) {
    return;
  }
  const int64_t oldest = HistoryNow() - HistoryLimitsOf(dos).maxAgeSeconds;
  for (std::size_t i = 0; i + kAlwaysKept < numbers.size(); ++i) {
    const std::string index = BackupIndexFileName(dataDir, area, numbers[i]);
    const std::string info = BackupInfoFileName(dataDir, area, numbers[i]);
    const auto host = dos.hostPath(info);
    struct stat st {};
    // The backup is a link to the old base's inode: its change time is when the link was made.
    if (host && ::stat(host->c_str(), &st) == 0 && st.st_ctime >= oldest) {
      continue;
    }
    dos.deleteFile(index);
    dos.deleteFile(info);
  }
}

void Recover(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
             RepairReport &report) {
  const RecoveryReport recovery = RecoverInterruptedPack(dos, dataDir, working.currentArea);
  const PackPaths paths(dataDir, working.currentArea);
  if (recovery.outcome == PackRecovery::kFinished) {
    report.changes.push_back(Change(RepairAction::kPackFinished, -1, -1, BaseName(paths.newIndex),
                                    "renamed over " + BaseName(paths.index)));
  } else if (recovery.outcome == PackRecovery::kUndone) {
    report.changes.push_back(Change(RepairAction::kPackUndone, -1, -1, BaseName(paths.newInfo),
                                    "the temporaries removed"));
  }
  if (recovery.totalsWritten) {
    working.currentAreaRecord.fileCount.set(recovery.fileCount);
    working.currentAreaRecord.totalKilobytes.set(recovery.totalKilobytes);
  }
}

// What the files of a base are on the disk: a change to either shows in it.
using BaseStamp = std::vector<std::tuple<ino_t, off_t, int64_t, int64_t>>;
BaseStamp StampOf(const dos::Dos &dos, const BaseSurvey &survey) {
  BaseStamp stamp;
  for (const std::string &path : {survey.paths.index, survey.paths.info}) {
    struct stat st {};
    const std::optional<std::string> host = dos.hostPath(path);
    if (host && ::stat(host->c_str(), &st) == 0) {
      stamp.emplace_back(st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    } else {
      stamp.emplace_back(0, -1, 0, 0);
    }
  }
  return stamp;
}

bool NeedsRewrite(const BaseSurvey &survey, const RepairReport &report, std::size_t from) {
  // An n.ibi that no recovery takes is replaced by the rewrite's own.
  const bool strayIndex = survey.indexTemporary && !survey.infoTemporary && !survey.packWouldFinish;
  return strayIndex || report.changes.size() > from;
}

std::string TotalsDetail(const bbsdata::AreaRecord &record, int16_t fileCount, int32_t kilobytes) {
  return "fileCount " + Num(record.fileCount.get()) + " -> " + Num(fileCount) +
         ", totalKilobytes " + Num(record.totalKilobytes.get()) + " -> " + Num(kilobytes);
}

bool WriteBackups(dos::Dos &dos, std::string_view dataDir, unsigned area, RepairReport &report) {
  const PackPaths paths(dataDir, area);
  if (!KeepBackup(dos, paths.index, report.indexBackup) ||
      !KeepBackup(dos, paths.info, report.infoBackup)) {
    return false;
  }
  SyncDirectory(dos, dataDir);
  TrimBackups(dos, dataDir, area);
  return true;
}

// The board registered these files while the repair ran; the repair did not adopt them.
void ForgetAdoptions(RepairReport &report, const std::vector<std::string> &names) {
  std::erase_if(report.changes, [&](const RepairChange &change) {
    return change.action == RepairAction::kFileAdopted &&
           std::find(names.begin(), names.end(), change.name) != names.end();
  });
}

} // namespace

std::string BackupIndexFileName(std::string_view dataDir, unsigned area, int number) {
  return AreaFileName(dataDir, area, number <= 1 ? ".idx.bak" : ".idx.bak." + Num(number));
}
std::string BackupInfoFileName(std::string_view dataDir, unsigned area, int number) {
  return AreaFileName(dataDir, area, number <= 1 ? ".cvn.bak" : ".cvn.bak." + Num(number));
}

std::vector<int> BackupNumbers(const dos::Dos &dos, std::string_view dataDir, unsigned area) {
  std::vector<int> numbers;
  const auto dir = dos.hostPath(dataDir);
  if (!dir) {
    return numbers;
  }
  std::error_code error;
  const std::string prefix = Num(area) + ".";
  for (const auto &entry : std::filesystem::directory_iterator(*dir, error)) {
    const std::string name = entry.path().filename().string();
    for (const std::string ext : {"idx.bak", "cvn.bak"}) {
      const std::string stem = prefix + ext;
      if (name.size() < stem.size() ||
          dos::AsciiUpper(name.substr(0, stem.size())) != dos::AsciiUpper(stem)) {
        continue;
      }
      const std::string rest = name.substr(stem.size());
      int number = 0;
      if (rest.empty()) {
        number = 1;
      } else if (rest.size() > 1 && rest.size() <= 7 && rest[0] == '.' &&
                 std::all_of(rest.begin() + 1, rest.end(),
                             [](char c) { return c >= '0' && c <= '9'; })) {
        number = std::stoi(rest.substr(1));
      }
      if (number >= 1 && std::find(numbers.begin(), numbers.end(), number) == numbers.end()) {
        numbers.push_back(number);
      }
    }
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

const char *RepairActionName(RepairAction action) {
  switch (action) {
  case RepairAction::kPackFinished:
    return "pack-finished";
  case RepairAction::kPackUndone:
    return "pack-undone";
  case RepairAction::kTemporaryReplaced:
    return "temporary-replaced";
  case RepairAction::kHeaderMade:
    return "header-made";
  case RepairAction::kPartialRecordDropped:
    return "partial-record-dropped";
  case RepairAction::kPartialRecordKept:
    return "partial-record-kept";
  case RepairAction::kDescriptionPaired:
    return "description-paired";
  case RepairAction::kLengthClamped:
    return "length-clamped";
  case RepairAction::kDescriptionMade:
    return "description-made";
  case RepairAction::kDescriptionTaken:
    return "description-taken";
  case RepairAction::kDuplicateDropped:
    return "duplicate-dropped";
  case RepairAction::kMissingDropped:
    return "missing-dropped";
  case RepairAction::kDescriptionDropped:
    return "description-dropped";
  case RepairAction::kFileAdopted:
    return "file-adopted";
  case RepairAction::kTotalsRecounted:
    return "totals-recounted";
  }
  return "";
}

RepairReport RepairFileBase(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
                            const RepairOptions &options) {
  RepairReport report;
  if (!working.recordValid) {
    report.ioResult = dos::kIoReadFault;
    return Refused(report, "the area record could not be read");
  }
  const unsigned area = working.currentArea;
  const std::string filePath = working.currentAreaRecord.filePath.get();
  const std::vector<int> backups = BackupNumbers(dos, dataDir, area);
  const int backup = backups.empty() ? 1 : backups.back() + 1;
  report.indexBackup = BackupIndexFileName(dataDir, area, backup);
  report.infoBackup = BackupInfoFileName(dataDir, area, backup);
  // A base with nothing to repair costs one survey: the check and the plan both work on it.
  // The plan is made on the files as they are under the lock: when a recovery, or any other
  // writer before the lock was taken, changed them after this survey began (their identity,
  // size or time differs), they are surveyed again.
  BaseSurvey first(dataDir, area);
  const BaseStamp before = StampOf(dos, first);
  SurveyBase(dos, filePath, first);
  report.check = CheckSurveyedBase(dos, working.currentAreaRecord, first);
  if (const std::string why = Refusal(first, filePath); !why.empty()) {
    return Refused(report, why);
  }
  // The plan names records by their positions: a pack between the survey and the rewrite would
  // pair every description with another file, so the lock is held from the survey the plan is made
  // from to the end.
  std::optional<BaseLock> lock;
  if (!options.dryRun) {
    lock.emplace(dos, dataDir, area);
    if (!lock->held()) {
      report.ioResult = dos.lastIoResult;
      return Refused(report, dos.lastIoResult == dos::kIoSharingViolation
                                 ? "another cvfbedit process is using the file base"
                                 : "the lock file " + std::string(dataDir) + kLockFileName +
                                       " could not be opened");
    }
  }
  if (!options.dryRun) {
    Recover(dos, dataDir, working, report);
  } else if (first.packWouldFinish) {
    report.changes.push_back(Change(RepairAction::kPackFinished, -1, -1,
                                    BaseName(first.paths.newIndex),
                                    "renamed over " + BaseName(first.paths.index)));
  } else if (first.infoTemporary) {
    report.changes.push_back(Change(RepairAction::kPackUndone, -1, -1,
                                    BaseName(first.paths.newInfo), "the temporaries removed"));
  }
  const std::size_t recoveryChanges = report.changes.size();
  std::optional<BaseSurvey> after;
  if (!options.dryRun && StampOf(dos, first) != before) {
    after.emplace(dataDir, area);
    SurveyBase(dos, filePath, *after);
    if (const std::string why = Refusal(*after, filePath); !why.empty()) {
      return Refused(report, why);
    }
  }
  const BaseSurvey &survey = after ? *after : first;
  // What check finds is exactly what a repair puts right: a base its check finds clean, and
  // that no recovery changed, has nothing to repair and is not read again for a plan.
  if (!after && report.changes.empty() && report.check.clean()) {
    report.fileCount = working.currentAreaRecord.fileCount.get();
    report.totalKilobytes = working.currentAreaRecord.totalKilobytes.get();
    report.outcome = RepairOutcome::kNothingToDo;
    return report;
  }
  Planner planner(survey, options, report);
  if (!planner.plan(dos)) {
    return Refused(report, "the file base could not be read to its end");
  }
  report.rewritten = NeedsRewrite(survey, report, recoveryChanges);
  if (report.rewritten && survey.indexTemporary && !survey.infoTemporary &&
      !survey.packWouldFinish) {
    report.changes.push_back(Change(RepairAction::kTemporaryReplaced, -1, -1,
                                    BaseName(survey.paths.newIndex), "no index of this base"));
  }
  report.fileCount = CappedFileCount(planner.kept());
  report.totalKilobytes = CappedKilobytes(planner.kilobytes());
  const bbsdata::AreaRecord &record = working.currentAreaRecord;
  const bool totalsDiffer = record.fileCount.get() != report.fileCount ||
                            record.totalKilobytes.get() != report.totalKilobytes;
  if (totalsDiffer) {
    report.changes.push_back(Change(RepairAction::kTotalsRecounted, -1, -1, bbsdata::kAreaFileName,
                                    TotalsDetail(record, report.fileCount, report.totalKilobytes)));
  }
  if (report.changes.empty()) {
    report.outcome = RepairOutcome::kNothingToDo;
    return report;
  }
  if (options.dryRun) {
    report.outcome = RepairOutcome::kWouldRepair;
    return report;
  }
  if (options.afterPlan) {
    options.afterPlan();
  }
  if (!report.rewritten && !totalsDiffer) {
    report.outcome = RepairOutcome::kRepaired; // the recovery was all
    return report;
  }
  if (!report.rewritten) {
    report.totalsWritten = bbsdata::WriteBackPackedTotals(dos, dataDir, working, report.fileCount,
                                                          report.totalKilobytes);
  } else {
    if (std::string why = BaseReplacementRefusal(dos, PackPaths(dataDir, area)); !why.empty()) {
      report.ioResult = dos::kIoAccessDenied;
      return Refused(report, why + "; nothing was changed");
    }
    if (!WriteBackups(dos, dataDir, area, report)) {
      report.ioResult = dos.lastIoResult;
      return Refused(report, "the backup " + report.indexBackup + " or " + report.infoBackup +
                                 " could not be written");
    }
    // An n.ibi that is no index of this base stops every pack (a pack never takes an index it
    // cannot pair for true); it holds no text, and is kept aside beside the backups.
    if (survey.indexTemporary && !survey.infoTemporary && !survey.packWouldFinish &&
        !dos.renameFile(survey.paths.newIndex, AreaFileName(dataDir, area, ".ibi.bak"))) {
      report.ioResult = dos.lastIoResult;
      return Refused(report, BaseName(survey.paths.newIndex) + " could not be set aside");
    }
    PackOptions pack;
    pack.uploaderName = options.uploaderName;
    pack.dateText = options.dateText;
    pack.onStep = options.onStep;
    pack.selection = &planner.selection();
    pack.history.kind = "repair";
    pack.history.action = options.action;
    pack.history.extra = planner.history();
    const PackReport packed = PackFileBase(dos, dataDir, working, pack);
    report.ioResult = packed.ioResult;
    report.historyId = packed.historyId;
    if (packed.historyFailed) {
      return Refused(report, "what the repair would drop or overwrite could not be written to the "
                             "area's history first");
    }
    if (!packed.replaced) {
      report.outcome = RepairOutcome::kFailed;
      report.reason = "the new base could not be written (I/O error " + Num(packed.ioResult) +
                      "); the old base stands";
      return report;
    }
    ForgetAdoptions(report, packed.registeredByBoard);
    report.fileCount = packed.fileCount;
    report.totalKilobytes = packed.totalKilobytes;
    report.totalsWritten = packed.totalsWritten;
  }
  if (!report.totalsWritten) {
    report.outcome = RepairOutcome::kFailed;
    report.reason = "the totals could not be written to udstat.cvn";
    report.ioResult = dos.lastIoResult;
    return report;
  }
  report.outcome = RepairOutcome::kRepaired;
  return report;
}

} // namespace cvfb::maintenance
