#include "filebase/open_base.h"

#include "bbsdata/area_record.h"
#include "dos/host_io.h"
#include "filebase/base_files.h"
#include "filebase/totals.h"

#include <sys/stat.h>
#include <vector>

namespace cvfb::filebase {

bool IsCompletePackedIndex(dos::Dos &dos, const PackPaths &paths) {
  dos::DataFile<FileIndexRecord> index(dos);
  dos::DataFile<FileInfoRecord> info(dos);
  if (!index.openExisting(paths.newIndex) || !info.openExisting(paths.info)) {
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

// The pack creates n.ibh, then n.ibi, writes and flushes both, renames n.ibh over n.cvn and
// only then n.ibi over n.idx. So n.ibh present means n.cvn was not yet replaced: the old base is
// whole and the temporaries go. n.ibi alone means the new n.cvn is in place and n.ibi is the
// index that fits it, provided it is complete; anything else is no pack of ours and is left
// alone (a pack truncates it).
RecoveryReport RecoverInterruptedPack(dos::Dos &dos, std::string_view dataDir, unsigned area) {
  RecoveryReport report;
  const PackPaths paths(dataDir, area);
  const uint16_t before = dos.lastIoResult;
  if (IsRegularFile(dos, paths.newInfo)) {
    RemoveTemporaries(dos, paths);
    const bool gone = !IsRegularFile(dos, paths.newInfo) && !IsRegularFile(dos, paths.newIndex);
    report.outcome = gone ? PackRecovery::kUndone : PackRecovery::kFailed;
  } else if (IsRegularFile(dos, paths.newIndex)) {
    if (!IsCompletePackedIndex(dos, paths)) {
      report.outcome = PackRecovery::kLeftAlone;
    } else if (const dos::SignalHold hold; // the rename and the recount are one step
               !dos.renameFile(paths.newIndex, paths.index)) {
      report.outcome = PackRecovery::kFailed;
      return report;
    } else {
      SyncDirectory(dos, dataDir);
      report.outcome = PackRecovery::kFinished;
      RecountTotals(dos, dataDir, area, report);
    }
  }
  dos.lastIoResult = report.outcome == PackRecovery::kFailed ? dos::kIoAccessDenied : before;
  return report;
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
  RecoverInterruptedPack(board);
  FileBase base(board.dos, board.dataDir(), board.working.currentArea);
  const bool opened = base.open();
  base.close();
  return opened;
}

std::string CannotOpenBaseMessage(unsigned area) {
  return "The file base of area " + std::to_string(area) + " could not be opened";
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
