// The two files of a base and the temporaries of its pack: their names, the limit of the area
// record, and the reading and flushing that every operation on them shares.
#pragma once

#include "dos/dos.h"
#include "filebase/records.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::filebase {

// The largest fileCount an area record can hold; a base never grows beyond it.
inline constexpr int32_t kMaxFileCount = 32767;

// Records move between the files in blocks of this many, so memory stays the same whatever the
// size of the base.
inline constexpr int64_t kBlockRecords = 256;

struct PackPaths {
  PackPaths(std::string_view dataDir, unsigned area)
      : index(IndexFileName(dataDir, area)), info(InfoFileName(dataDir, area)),
        newIndex(PackIndexFileName(dataDir, area)), newInfo(PackInfoFileName(dataDir, area)) {}
  std::string index, info, newIndex, newInfo;
};

bool IsRegularFile(const dos::Dos &dos, const std::string &path);

// fsync of a directory makes the renames inside it durable, in the order they were made.
bool SyncDirectory(const dos::Dos &dos, std::string_view directory);

// n.ibi goes first: while n.ibh remains, a later recovery undoes, whatever n.ibi holds.
void RemoveTemporaries(dos::Dos &dos, const PackPaths &paths);

int16_t CappedFileCount(int64_t records);
int32_t CappedKilobytes(int64_t kilobytes);

// Calls `visit` for every index record of `file` in order (the first `limit` only, when it is
// not negative); false on a read error.
template <typename Visit>
bool ForEachIndexRecord(dos::DataFile<FileIndexRecord> &file, Visit visit, int64_t limit = -1) {
  const int64_t count = limit < 0 ? file.count() : std::min(limit, file.count());
  std::vector<FileIndexRecord> block(static_cast<std::size_t>(std::min(kBlockRecords, count)));
  for (int64_t first = 0; first < count; first += kBlockRecords) {
    const int64_t n = std::min(kBlockRecords, count - first);
    if (file.readMany(first, n, block.data()) != n) {
      return false;
    }
    for (int64_t i = 0; i < n; ++i) {
      if (!visit(first + i, block[static_cast<std::size_t>(i)])) {
        return false;
      }
    }
  }
  return true;
}

// Description records by number, up to `limit` (the records a snapshot of the file saw). A base
// in order is read in blocks as it goes; a number out of order costs one read of its own.
class InfoReader {
public:
  InfoReader(dos::DataFile<FileInfoRecord> &file, int64_t limit)
      : file_(file), count_(std::min(file.count(), limit)) {}

  int64_t count() const { return count_; }
  bool names(int64_t infoRecordNo) const { return infoRecordNo >= 1 && infoRecordNo < count_; }

  // False on a read error; `record` then holds nothing useful.
  bool read(int64_t infoRecordNo, FileInfoRecord &record) {
    if (infoRecordNo < first_ || infoRecordNo >= first_ + static_cast<int64_t>(block_.size())) {
      const bool inStep = infoRecordNo == first_ + static_cast<int64_t>(block_.size());
      const int64_t wanted = inStep ? std::min(kBlockRecords, count_ - infoRecordNo) : 1;
      block_.resize(static_cast<std::size_t>(wanted));
      first_ = infoRecordNo;
      if (file_.readMany(infoRecordNo, wanted, block_.data()) != wanted) {
        block_.clear();
        return false;
      }
    }
    record = block_[static_cast<std::size_t>(infoRecordNo - first_)];
    return true;
  }

private:
  dos::DataFile<FileInfoRecord> &file_;
  int64_t count_;
  int64_t first_ = 1;
  std::vector<FileInfoRecord> block_;
};

} // namespace cvfb::filebase
