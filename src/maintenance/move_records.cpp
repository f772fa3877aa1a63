/*
 * Moves selected files and their records from one area to another in two phases. MoveRecords first
 * reads the names the target holds, then has Selection pick the records while the first base is
 * being rewritten without them. Only when that rewrite has replaced the base does Mover carry the
 * files over one by one and register them. The phases share the report's file list: Selection
 * fills it with provisional outcomes, and Mover corrects those that turn out otherwise.
 */
#include "maintenance/move_records.h"

#include "dos/host_directory.h"
#include "dos/host_io.h"
#include "filebase/base_files.h"
#include "filebase/open_base.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace cvfb::maintenance {

using namespace filebase;

namespace {

// Names held in the other area: its directory's and its base's, upper case.
struct TargetNames {
  dos::HostDirectory directory;
  std::set<std::string> inBase;
  // Records in the other base when it was read; Selection works out the free room from it.
  int64_t count = 0;

  bool taken(const std::string &name) const {
    return directory.spelling(name).has_value() || inBase.count(dos::AsciiUpper(name)) != 0;
  }
};

// A dry run reads the other base only as a report does, writing nothing.
bool ReadTargetForDryRun(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &to,
                         TargetNames &names, MoveReport &report) {
  // Unlike the real run, this neither recovers an interrupted pack nor opens the base through
  // FileBase.
  std::vector<PlannedRecord> records;
  if (!ReadPlannedRecords(dos, dataDir, to.currentArea, records)) {
    report.refusal = MoveRefusal::kTargetBaseUnusable;
    // A failure that left no error code is reported as a read fault, so this refusal does not
    // carry a code that means success.
    report.ioResult = dos.lastIoResult == dos::kIoOk ? dos::kIoReadFault : dos.lastIoResult;
    return false;
  }
  for (const PlannedRecord &record : records)
    names.inBase.insert(dos::AsciiUpper(record.index.fileName.get()));
  names.count = static_cast<int64_t>(records.size());
  if (!names.directory.open(dos, to.currentAreaRecord.filePath.get())) {
    report.refusal = MoveRefusal::kTargetDirectoryGone;
    report.ioResult = dos::kIoPathNotFound;
    return false;
  }
  return true;
}

bool ReadTarget(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &to,
                TargetNames &names, MoveReport &report, bool dryRun) {
  if (dryRun)
    return ReadTargetForDryRun(dos, dataDir, to, names, report);
  // Recovery comes before the open, so that the names and the count are taken from the base it
  // leaves behind.
  RecoverInterruptedPack(dos, dataDir, to.currentArea);
  FileBase base(dos, dataDir, to.currentArea);
  std::vector<FileIndexRecord> index;
  if (!base.open() || IndexNamesUnheldDescriptions(base) ||
      !ForEachIndexRecord(base.indexFile(), [&](int64_t, const FileIndexRecord &record) {
        names.inBase.insert(dos::AsciiUpper(record.fileName.get()));
        return true;
      })) {
    report.refusal = MoveRefusal::kTargetBaseUnusable;
    report.ioResult = dos.lastIoResult == dos::kIoOk ? dos::kIoReadFault : dos.lastIoResult;
    return false;
  }
  names.count = base.indexCount();
  if (!names.directory.open(dos, to.currentAreaRecord.filePath.get())) {
    report.refusal = MoveRefusal::kTargetDirectoryGone;
    report.ioResult = dos::kIoPathNotFound;
    return false;
  }
  return true;
}

// Which of the selected records can move; the others stay where they are.
class Selection {
public:
  Selection(const MoveRequest &request, const TargetNames &target, const dos::HostDirectory &source,
            MoveReport &report)
      : request_(request), target_(target), source_(source), report_(report) {}

  // Returns the positions that stay in the first base, in its order. A record that matches but
  // cannot move is both kept and listed in the report with its reason; one that matches nothing is
  // only kept.
  std::vector<int64_t> choose(const std::vector<PlannedRecord> &records) {
    report_.files.clear();
    std::vector<bool> used(request_.names.size(), false);
    std::vector<int64_t> kept;
    // Falls by one with each record chosen. With one place left, the first movable record goes and
    // the next gets kTargetFull.
    int64_t room = kMaxFileCount - target_.count;
    // Catches names that occur twice in the first base: the second record finds its name chosen
    // and stays as kNameTaken.
    std::set<std::string> chosen;
    for (const PlannedRecord &record : records) {
      const std::string name = record.index.fileName.get();
      bool matched = false;
      // The loop does not stop at the first match, so overlapping masks are both marked used:
      // A.ZIP satisfies "A*.ZIP" as well as "*.ZIP", and neither is reported as unmatched.
      for (std::size_t i = 0; i < request_.names.size(); ++i)
        if (dos::MatchesDosMask(request_.names[i], name) && holdsExpected(i, record, used))
          matched = used[i] = true;
      if (!matched) {
        kept.push_back(record.position);
        continue;
      }
      MovedFile file;
      file.name = name;
      file.position = record.position;
      file.index = record.index;
      file.info = record.info;
      // The first reason that applies wins: a taken name before a missing file or description, and
      // a full base last.
      if (target_.taken(name) || chosen.count(dos::AsciiUpper(name)) != 0)
        file.outcome = MoveOutcome::kNameTaken;
      else if (!record.described || !source_.spelling(name))
        file.outcome = MoveOutcome::kNoFile;
      else if (room <= 0)
        file.outcome = MoveOutcome::kTargetFull;
      // kMoved is the default outcome and at this point means only that the record was selected.
      if (file.outcome != MoveOutcome::kMoved) {
        kept.push_back(record.position);
      } else {
        --room;
        chosen.insert(dos::AsciiUpper(name));
      }
      report_.files.push_back(std::move(file));
    }
    // A name counts as matched even when its record had to stay, so only names that selected
    // nothing are listed here.
    report_.unmatched.clear();
    for (std::size_t i = 0; i < request_.names.size(); ++i)
      if (!used[i])
        report_.unmatched.push_back(request_.names[i]);
    return kept;
  }

private:
  bool holdsExpected(std::size_t i, const PlannedRecord &record,
                     const std::vector<bool> &used) const {
    // Without expected bytes the mask alone decides. Otherwise request_.exactly is indexed by the
    // name's number, so it must be as long as names, and a name already used takes no second
    // record.
    if (request_.exactly.empty())
      return true;
    return !used[i] && record.described &&
           std::memcmp(&record.info, &request_.exactly[i], sizeof record.info) == 0;
  }

  const MoveRequest &request_;
  const TargetNames &target_;
  const dos::HostDirectory &source_;
  MoveReport &report_;
};

// The totals count a file by its size on disk, as the pack measures them.
int32_t SizeIn(const dos::HostDirectory &directory, const std::string &name) {
  // A missing file counts as 0 bytes, and a size beyond the 32-bit range is capped: 3 GB becomes
  // 2147483647.
  struct stat st;
  const std::optional<std::string> spelling = directory.spelling(name);
  if (!spelling || ::fstatat(directory.fd(), spelling->c_str(), &st, 0) != 0)
    return 0;
  return static_cast<int32_t>(std::min<off_t>(st.st_size, INT32_MAX));
}

// kOriginalKept still means that the new file is complete in the other directory, so the caller
// registers it; only kFailed sends the record back.
enum class FileMove { kMoved, kOriginalKept, kFailed };

// One file from the first directory into the other, never replacing a name there.
FileMove MoveFile(const dos::HostDirectory &from, const dos::HostDirectory &to,
                  const std::string &name, bool copyAlways, uint16_t &ioResult) {
  // The directory may spell the name in another case than the record does. The original is reached
  // by its spelling on disk, and the new file gets the record's name.
  const std::optional<std::string> spelling = from.spelling(name);
  if (!spelling) {
    ioResult = dos::kIoFileNotFound;
    return FileMove::kFailed;
  }
  if (!copyAlways) {
    // RENAME_NOREPLACE makes the check and the rename one step, so a file that took the name after
    // the selection makes the move fail instead of being overwritten.
    if (::renameat2(from.fd(), spelling->c_str(), to.fd(), name.c_str(), RENAME_NOREPLACE) == 0) {
      // The rename is made durable before the record names the file in its new place.
      ::fsync(to.fd());
      ::fsync(from.fd());
      return FileMove::kMoved;
    }
    // Only a rename across file systems falls through to the copy; any other error ends the move
    // with the original in place.
    if (errno != EXDEV) {
      ioResult = dos::CodeForErrno(errno);
      return FileMove::kFailed;
    }
  }
  dos::SourceFile source;
  if (!source.open(from.fd(), *spelling)) {
    ioResult = source.failure();
    return FileMove::kFailed;
  }
  dos::UnnamedCopy unnamed = dos::CopyIntoUnnamedFile(source, to.fd(), name);
  const dos::NewFileCopy copy = dos::NameCopy(unnamed, source, to.fd(), name);
  if (copy.nameTaken || copy.result != dos::kCopyOk) {
    // A taken name may come without an error code, so a write fault stands in for it.
    ioResult = copy.ioResult == dos::kIoOk ? dos::kIoWriteFault : copy.ioResult;
    return FileMove::kFailed;
  }
  // Only a copy on the disk lets the original go.
  if (!dos::FlushFileAndEntryAt(to.fd(), name, to.path())) {
    ::unlinkat(to.fd(), name.c_str(), 0);
    // The copy's name has just been removed again, so that the original stays the one file and the
    // record can go back to the first base.
    ioResult = dos::kIoWriteFault;
    return FileMove::kFailed;
  }
  if (::unlinkat(from.fd(), spelling->c_str(), 0) != 0) {
    ioResult = dos::CodeForErrno(errno);
    return FileMove::kOriginalKept;
  }
  return FileMove::kMoved;
}

// Does the second phase, after the first base has been replaced. From here on each selected record
// is in the history only, until it is registered in the other base or put back. base_ takes the
// arrivals; backBase_ is opened only when the first record has to go back.
class Mover {
public:
  Mover(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &from,
        bbsdata::WorkingArea &to, const MoveRequest &request, const dos::HostDirectory &source,
        TargetNames &target, MoveReport &report)
      : dos_(dos), dataDir_(dataDir), from_(from), to_(to), request_(request), source_(source),
        target_(target), report_(report), base_(dos, dataDir, to.currentArea),
        backBase_(dos, dataDir, from.currentArea) {}

  void moveAll() {
    dos::SignalHold hold;
    // The other area's history holds the records it is about to gain, so that an undo there
    // can drop them again; without it no file moves and every record goes back.
    if (!base_.open() || !recordArrivals()) {
      // putBack() changes each outcome away from kMoved, so the loop below finds nothing left to
      // do.
      for (MovedFile &file : report_.files)
        if (file.outcome == MoveOutcome::kMoved)
          putBack(file, dos_.lastIoResult);
    }
    for (MovedFile &file : report_.files) {
      if (file.outcome != MoveOutcome::kMoved)
        continue;
      moveOne(file);
      // The totals follow each file, as adding files counts them, so that a kill leaves them
      // short by the file in hand at most; a signal that ends the program lands between files,
      // never inside one's move.
      writeTotals();
      if (hold.signalWaiting())
        hold.letThrough();
    }
    // One more attempt for amounts that an earlier write could not store; with nothing pending it
    // just marks the totals as written.
    writeTotals();
    base_.close();
    backBase_.close();
  }

private:
  bool recordArrivals() {
    const std::string arrivalFate =
        AddedFromFate(dos::AddBackslash(from_.currentAreaRecord.filePath.get()));
    // Written before any file moves, so the images cannot know their final place: the index record
    // carries description number 0 and the position is -1. A file that fails later still has its
    // arrival image here.
    std::vector<HistoryRecord> images;
    for (const MovedFile &file : report_.files)
      if (file.outcome == MoveOutcome::kMoved)
        images.push_back(
            HistoryImage(NewFileIndexRecord(file.name, 0), file.info, arrivalFate, -1));
    return WriteHistory(request_.rewrite.history, to_.currentArea, "mv", std::move(images));
  }

  void notify(MoveStep step, const std::string &name) {
    if (request_.onMoveStep)
      request_.onMoveStep(step, name);
  }

  void moveOne(MovedFile &file) {
    uint16_t io = dos::kIoOk;
    const FileMove moved = MoveFile(source_, target_.directory, file.name, request_.copyAlways, io);
    if (moved == FileMove::kFailed) {
      putBack(file, io);
      return;
    }
    // The listing was read before the move; without this entry SizeIn() below would not find the
    // file and would count it as 0 bytes.
    target_.directory.add(file.name);
    notify(MoveStep::kFileMoved, file.name);
    // On failure the file stays in the other directory, is left out of the totals, and its record
    // remains in the history.
    if (!base_.isOpen() || !base_.appendFile(file.name, file.info, file.infoRecordNo)) {
      file.outcome = MoveOutcome::kNotRegistered;
      file.ioResult = dos_.lastIoResult;
      return;
    }
    // Set only after the registration, so kOriginalKept also tells that the record is in the other
    // base.
    if (moved == FileMove::kOriginalKept) {
      file.outcome = MoveOutcome::kOriginalKept;
      file.ioResult = io;
    }
    ++addedFiles_;
    addedKilobytes_ += bbsdata::KilobytesOf(SizeIn(target_.directory, file.name));
    notify(MoveStep::kFileRegistered, file.name);
  }

  // A file that could not move goes back into the first base, at its end.
  void putBack(MovedFile &file, uint16_t io) {
    file.ioResult = io;
    // Kept local because the number belongs to the first base, while file.infoRecordNo is for the
    // other one.
    int32_t infoRecordNo = 0;
    // Once opened, the base stays open for later files that have to go back.
    if ((backBase_.isOpen() || backBase_.open()) &&
        backBase_.appendFile(file.name, file.info, infoRecordNo)) {
      file.outcome = MoveOutcome::kNotMoved;
      if (bbsdata::WriteBackAddedFiles(dos_, dataDir_, from_, 1,
                                       bbsdata::KilobytesOf(SizeIn(source_, file.name))))
        return;
    }
    file.outcome = MoveOutcome::kNotMovedUnlisted;
  }

  void writeTotals() {
    // Nothing pending counts as written, which also covers a run in which no file was registered.
    if (addedFiles_ == 0) {
      report_.targetTotalsWritten = true;
      return;
    }
    report_.targetTotalsWritten = bbsdata::WriteBackAddedFiles(
        dos_, dataDir_, to_, static_cast<int16_t>(addedFiles_),
        static_cast<int32_t>(std::min<int64_t>(addedKilobytes_, INT32_MAX)));
    if (report_.targetTotalsWritten) {
      // Cleared only after a successful write, so a failed amount joins the next one: if a file of
      // 300 KB could not be counted and one of 200 KB follows, the next call adds 2 files and 500
      // KB.
      addedFiles_ = 0;
      addedKilobytes_ = 0;
      notify(MoveStep::kTotalsWritten, {});
    }
  }

  dos::Dos &dos_;
  std::string dataDir_;
  bbsdata::WorkingArea &from_;
  bbsdata::WorkingArea &to_;
  const MoveRequest &request_;
  const dos::HostDirectory &source_;
  TargetNames &target_;
  MoveReport &report_;
  FileBase base_;
  FileBase backBase_;
  int64_t addedFiles_ = 0;
  int64_t addedKilobytes_ = 0;
};

} // namespace

MoveReport MoveRecords(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &from,
                       bbsdata::WorkingArea &to, const MoveRequest &request) {
  MoveReport report;
  if (from.currentArea == to.currentArea) {
    report.refusal = MoveRefusal::kSameArea;
    return report;
  }
  TargetNames target;
  // Read before the first base is touched, so a refusal here leaves both areas' records and files
  // where they were.
  if (!ReadTarget(dos, dataDir, to, target, report, request.rewrite.dryRun))
    return report;
  dos::HostDirectory source;
  if (!source.open(dos, from.currentAreaRecord.filePath.get())) {
    report.ioResult = dos::kIoPathNotFound;
    return report;
  }
  Selection selection(request, target, source, report);
  const std::string fate = MovedFate(request.targetDosDir);
  // The callback chooses the records and adds their images to the history, then hands back the
  // positions to keep. The images hold the old index record and position along with the fate,
  // which names the target directory.
  RewriteBase(
      dos, dataDir, from, request.rewrite, "mv",
      [&](const std::vector<PlannedRecord> &records,
          HistoryRecords &history) -> std::optional<std::vector<int64_t>> {
        std::vector<int64_t> kept = selection.choose(records);
        for (const MovedFile &file : report.files)
          if (file.outcome == MoveOutcome::kMoved)
            history.add(HistoryImage(file.index, file.info, fate, file.position));
        if (history.empty())
          return std::nullopt; // nothing can move: the base stays as it is
        return kept;
      },
      report);
  // In a dry run kMoved therefore means that the file would be moved.
  if (request.rewrite.dryRun)
    return report;
  // Also reached when nothing could be selected. Files refused for their own reason keep that
  // outcome; only the selected ones become kNotMoved.
  if (!report.pack.replaced) {
    // Nothing left the first base: no file is moved.
    for (MovedFile &file : report.files)
      if (file.outcome == MoveOutcome::kMoved)
        file.outcome = MoveOutcome::kNotMoved;
    return report;
  }
  Mover mover(dos, dataDir, from, to, request, source, target, report);
  mover.moveAll();
  return report;
}

} // namespace cvfb::maintenance
