#include "filebase/open_base.h"

#include "bbsdata/area_record.h"
#include "dos/host_io.h"
#include "filebase/base_files.h"
#include "filebase/base_lock.h"
#include "filebase/replace.h"
#include "filebase/totals.h"

#include <sys/stat.h>
#include <vector>

namespace cvfb::filebase {

bool IsCompletePackedIndex(dos::Dos &dos, const PackPaths &paths) {
  dos::DataFile<FileIndexRecord> index(dos);
  dos::DataFile<FileInfoRecord> info(dos);
  if (!index.openReadOnly(paths.newIndex) || !info.openReadOnly(paths.info)) {
    return false;
  }
  const auto host = dos.hostPath(paths.newIndex);
  struct stat st;
  if (!host || ::stat(host->c_str(), &st) != 0 ||
      st.st_size % static_cast<off_t>(sizeof(FileIndexRecord)) != 0 ||
      info.count() != index.count() + 1) {
    return false;
  }
  return ForEachIndexRecord(index, [](int64_t position, const FileIndexRecord &record) {
    return record.infoRecordNo.get() == position + 1;
  });
}

namespace {

void RecountTotals(dos::Dos &dos, std::string_view dataDir, unsigned area, RecoveryReport &report) {
  bbsdata::AreaRecord record;
  if (area > 255 ||
      !bbsdata::ReadAreaRecordFrom(dos, dataDir, static_cast<uint8_t>(area), record)) {
    return;
  }
  DirectorySizes files;
  if (!files.read(dos, record.filePath.get()) ||
      !CountBaseTotals(dos, dataDir, area, files, report.fileCount, report.totalKilobytes)) {
    return;
  }
  report.totalsWritten = bbsdata::WriteBackPackedTotals(
      dos, dataDir, static_cast<uint8_t>(area), report.fileCount, report.totalKilobytes, record);
}

} // namespace

// A record appended to the description file lands at its end; an index record that already
// names that position (a damaged base, or a description file cut short) would then name the new
// file's description as its own. Positions before the end cannot collide, whatever they hold.
bool IndexNamesUnheldDescriptions(FileBase &base) {
  const int64_t firstNew = std::max<int64_t>(base.infoCount(), 1);
  const int64_t count = base.indexCount();
  std::vector<FileIndexRecord> block(kBlockRecords);
  for (int64_t first = 0; first < count; first += kBlockRecords) {
    const int64_t n = std::min(kBlockRecords, count - first);
    if (base.indexFile().readMany(first, n, block.data()) != n) {
      return true;
    }
    for (int64_t i = 0; i < n; ++i) {
      if (block[static_cast<std::size_t>(i)].infoRecordNo.get() >= firstNew) {
        return true;
      }
    }
  }
  return false;
}

namespace {

PackRecovery RemovedOrFailed(dos::Dos &dos, const PackPaths &paths) {
  RemoveTemporaries(dos, paths);
  const bool gone = !IsRegularFile(dos, paths.newInfo) && !IsRegularFile(dos, paths.newIndex);
  return gone ? PackRecovery::kUndone : PackRecovery::kFailed;
}

// A pack of an earlier version renamed n.ibh first and wrote no journal: n.ibi alone is then the
// index of the new n.cvn, provided it is complete.
PackRecovery FinishWithoutJournal(dos::Dos &dos, std::string_view dataDir, unsigned area,
                                  const PackPaths &paths, RecoveryReport &report) {
  if (!IsCompletePackedIndex(dos, paths)) {
    return PackRecovery::kLeftAlone;
  }
  if (!dos.renameFile(paths.newIndex, paths.index)) {
    return PackRecovery::kFailed;
  }
  SyncDirectory(dos, dataDir);
  RecountTotals(dos, dataDir, area, report);
  return PackRecovery::kFinished;
}

std::string AreaFilePath(dos::Dos &dos, std::string_view dataDir, unsigned area) {
  bbsdata::AreaRecord record;
  if (area > 255 ||
      !bbsdata::ReadAreaRecordFrom(dos, dataDir, static_cast<uint8_t>(area), record)) {
    return {};
  }
  return record.filePath.get();
}

// n.idx is the new index: n.cvn is replaced too if it is not yet, and whatever the board wrote
// since the pack was cut short is joined to the new base as the pack itself would have.
PackRecovery FinishFromJournal(dos::Dos &dos, std::string_view dataDir, unsigned area,
                               const PackPaths &paths, RecoveryReport &report) {
  std::optional<PackJournal> journal = ReadPackJournal(dos, dataDir, area);
  if (!journal) {
    return PackRecovery::kLeftAlone;
  }
  dos::DataFile<FileInfoRecord> oldInfo(dos);
  if (IsRegularFile(dos, paths.newInfo)) {
    // The old descriptions stay open, so that what the board appended to them can be carried.
    if (!oldInfo.openExisting(paths.info) || !dos.renameFile(paths.newInfo, paths.info)) {
      return PackRecovery::kFailed;
    }
    SyncDirectory(dos, dataDir);
  }
  const std::string filePath = AreaFilePath(dos, dataDir, area);
  const JoinReport join = JoinLateWrites(dos, dataDir, area, filePath, *journal, nullptr,
                                         oldInfo.isOpen() ? &oldInfo : nullptr);
  if (!join.ok || !KeepCarriedClaims(dos, dataDir, area, *journal, join)) {
    return PackRecovery::kFailed;
  }
  RecountTotals(dos, dataDir, area, report);
  return RemovePackJournal(dos, dataDir, area) ? PackRecovery::kFinished : PackRecovery::kFailed;
}

} // namespace

// The pack creates n.ibh and n.ibi, writes and flushes both, writes the journal n.ibj, renames
// n.ibi over n.idx and only then n.ibh over n.cvn, and removes the journal once the totals are
// written. So n.ibi present means nothing was replaced: the old base is whole and the
// temporaries go, the journal first. A journal without n.ibi means n.idx is the new index: the
// pack is finished from the journal. Temporaries without a journal are a pack cut short before
// it replaced anything (or one of an earlier version, see FinishWithoutJournal).
RecoveryReport RecoverInterruptedPack(dos::Dos &dos, std::string_view dataDir, unsigned area) {
  RecoveryReport report;
  const PackPaths paths(dataDir, area);
  const uint16_t before = dos.lastIoResult;
  const bool journal = IsRegularFile(dos, PackJournalFileName(dataDir, area));
  const bool newIndex = IsRegularFile(dos, paths.newIndex);
  const bool newInfo = IsRegularFile(dos, paths.newInfo);
  const bool claims = IsRegularFile(dos, CarriedClaimsFileName(dataDir, area));
  const std::string oldIndexLink = OldIndexLinkFileName(dataDir, area);
  const bool linked = IsRegularFile(dos, oldIndexLink);
  if (!journal && !newIndex && !newInfo && !claims && !linked) {
    return report;
  }
  const BaseLock lock(dos, dataDir, area);
  if (!lock.held()) {
    report.outcome = PackRecovery::kInUse;
    return report;
  }
  const dos::SignalHold hold; // the renames, the join and the recount are one step
  if (journal && newIndex) {
    // n.ibi present: nothing was replaced, or a pack whose second rename failed was rolling
    // back; either way the old index goes (back) to n.idx first. (Its link and n.idx are one
    // file in the first case, and the rename then changes nothing.)
    const bool restored = !linked || dos.renameFile(oldIndexLink, paths.index);
    report.outcome = restored && RemovePackJournal(dos, dataDir, area) ? RemovedOrFailed(dos, paths)
                                                                       : PackRecovery::kFailed;
  } else if (journal) {
    report.outcome = FinishFromJournal(dos, dataDir, area, paths, report);
  } else if (newIndex && !newInfo) {
    report.outcome = FinishWithoutJournal(dos, dataDir, area, paths, report);
  } else if (newIndex || newInfo) {
    report.outcome = RemovedOrFailed(dos, paths);
  }
  if (RecoveryLeavesBaseUsable(report) && IsRegularFile(dos, oldIndexLink) &&
      !dos.deleteFile(oldIndexLink)) {
    report.outcome = PackRecovery::kFailed;
  }
  // A replace finished, here or before: index records that came since may claim descriptions
  // it carried (replace.h).
  if (RecoveryLeavesBaseUsable(report) &&
      IsRegularFile(dos, CarriedClaimsFileName(dataDir, area)) &&
      !JoinCarriedClaims(dos, dataDir, area, AreaFilePath(dos, dataDir, area))) {
    report.outcome = PackRecovery::kFailed;
  }
  dos.lastIoResult = report.outcome == PackRecovery::kFailed ? dos::kIoAccessDenied : before;
  return report;
}

bool RecoveryLeavesBaseUsable(const RecoveryReport &report) {
  return report.outcome != PackRecovery::kFailed && report.outcome != PackRecovery::kLeftAlone &&
         report.outcome != PackRecovery::kInUse;
}

RecoveryReport RecoverInterruptedPack(bbsdata::Board &board) {
  bbsdata::WorkingArea &working = board.working;
  RecoveryReport report = RecoverInterruptedPack(board.dos, board.dataDir(), working.currentArea);
  if (report.totalsWritten && working.recordValid) {
    working.currentAreaRecord.fileCount.set(report.fileCount);
    working.currentAreaRecord.totalKilobytes.set(report.totalKilobytes);
  }
  return report;
}

bool FileBaseOpens(bbsdata::Board &board) {
  if (!RecoveryLeavesBaseUsable(RecoverInterruptedPack(board))) {
    return false;
  }
  FileBase base(board.dos, board.dataDir(), board.working.currentArea);
  const bool opened = base.open();
  base.close();
  return opened;
}

std::string CannotOpenBaseMessage(unsigned area) {
  return "The file base of area " + std::to_string(area) + " could not be opened";
}

std::string OpenFailureMessage(const dos::Dos &dos, unsigned area) {
  return dos.lastIoResult == dos::kIoSharingViolation ? BaseInUseMessage(area)
                                                      : CannotOpenBaseMessage(area);
}

bool BaseTakesNewFiles(bbsdata::Board &board) {
  FileBase base(board.dos, board.dataDir(), board.working.currentArea);
  const bool takes = base.open() && !IndexNamesUnheldDescriptions(base);
  base.close();
  return takes;
}

std::string DamagedBaseMessage(unsigned area) {
  return "The file base of area " + std::to_string(area) + " is damaged: pack it first";
}

} // namespace cvfb::filebase
