#include "maintenance/in_place_writes.h"

#include "filebase/base_files.h"
#include "maintenance/check.h"

#include <algorithm>
#include <cstring>

namespace cvfb::maintenance {

using namespace filebase;

uint64_t RecordSum(const void *record, std::size_t size) {
  const auto *bytes = static_cast<const uint8_t *>(record);
  uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    h = (h ^ (word * 0xFF51AFD7ED558CCDull)) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
  }
  for (; i < size; ++i) {
    h = (h ^ bytes[i]) * 0x100000001B3ull;
  }
  return h ^ (h >> 32);
}

namespace {

template <typename Record> uint64_t SumOf(const Record &record) {
  return RecordSum(&record, sizeof record);
}

} // namespace

void InPlaceWrites::indexRead(int64_t position, const FileIndexRecord &record, int64_t newPosition,
                              int64_t newInfo) {
  if (position < 0) {
    return;
  }
  if (static_cast<std::size_t>(position) >= index_.size()) {
    index_.resize(static_cast<std::size_t>(position) + 1);
  }
  IndexRead &read = index_[static_cast<std::size_t>(position)];
  read.known = true;
  read.sum = SumOf(record);
  read.newPosition = newPosition;
  read.oldInfo = record.infoRecordNo.get();
  read.newInfo = newInfo;
  FileIndexRecord written = record;
  written.infoRecordNo.set(static_cast<int32_t>(newInfo));
  read.writtenSum = SumOf(written);
}

void InPlaceWrites::infoRead(int64_t p, const FileInfoRecord &record, int64_t q,
                             const FileInfoRecord &written) {
  if (p < 0) {
    return;
  }
  if (static_cast<std::size_t>(p) >= infoSums_.size()) {
    infoSums_.resize(static_cast<std::size_t>(p) + 1);
    infoKnown_.resize(static_cast<std::size_t>(p) + 1);
  }
  infoSums_[static_cast<std::size_t>(p)] = SumOf(record);
  infoKnown_[static_cast<std::size_t>(p)] = true;
  if (q >= 0) {
    infoCopies_.emplace(p, InfoCopy{q, SumOf(written)});
  }
}

InPlaceWrites::Carry InPlaceWrites::carry(FileBase &old, const Target &to, bool repair,
                                          int64_t &carried) {
  // Descriptions first: an index record renumbered onto a description that changed too then
  // names the new text.
  const Carry info = carryInfo(old, to, repair, carried);
  return info != Carry::kDone ? info : carryIndex(old, to, repair, carried);
}

InPlaceWrites::Carry InPlaceWrites::carryInfo(FileBase &old, const Target &to, bool repair,
                                              int64_t &carried) {
  const int64_t count = static_cast<int64_t>(infoSums_.size());
  std::vector<FileInfoRecord> block(static_cast<std::size_t>(std::min(kBlockRecords, count)));
  for (int64_t first = 0; first < count; first += kBlockRecords) {
    const int64_t n = std::min(kBlockRecords, count - first);
    if (old.infoFile().readMany(first, n, block.data()) != n) {
      return Carry::kFailed;
    }
    for (int64_t k = 0; k < n; ++k) {
      const int64_t p = first + k;
      const FileInfoRecord &now = block[static_cast<std::size_t>(k)];
      const uint64_t sum = SumOf(now);
      if (!infoKnown_[static_cast<std::size_t>(p)] ||
          sum == infoSums_[static_cast<std::size_t>(p)]) {
        continue;
      }
      FileInfoRecord written = now;
      if (repair && p > 0) {
        ClampLengths(written);
      }
      const auto [from, end] = infoCopies_.equal_range(p);
      for (auto it = from; it != end; ++it) {
        InfoCopy &copy = it->second;
        if (to.sumNow && to.sumNow(false, copy.q) != copy.writtenSum) {
          continue;
        }
        if (!to.writeInfo(copy.q, written)) {
          return Carry::kFailed;
        }
        copy.writtenSum = SumOf(written);
        ++carried;
      }
      infoSums_[static_cast<std::size_t>(p)] = sum;
    }
  }
  return Carry::kDone;
}

// The new position of old description `p`: its copy, or one appended now from the old file.
std::optional<int64_t> InPlaceWrites::descriptionFor(FileBase &old, const Target &to, int64_t p) {
  if (const auto copy = infoCopies_.find(p); copy != infoCopies_.end()) {
    return copy->second.q;
  }
  FileInfoRecord record;
  if (!to.appendInfo || p < 1 || p >= old.infoCount() || !old.infoFile().read(p, record)) {
    return std::nullopt;
  }
  const std::optional<int64_t> q = to.appendInfo(record);
  if (q) {
    infoRead(p, record, *q, record);
  }
  return q;
}

InPlaceWrites::Carry InPlaceWrites::carryIndex(FileBase &old, const Target &to, bool repair,
                                               int64_t &carried) {
  const int64_t count = static_cast<int64_t>(index_.size());
  std::vector<FileIndexRecord> block(static_cast<std::size_t>(std::min(kBlockRecords, count)));
  for (int64_t first = 0; first < count; first += kBlockRecords) {
    const int64_t n = std::min(kBlockRecords, count - first);
    if (old.indexFile().readMany(first, n, block.data()) != n) {
      return Carry::kFailed;
    }
    for (int64_t k = 0; k < n; ++k) {
      IndexRead &read = index_[static_cast<std::size_t>(first + k)];
      FileIndexRecord now = block[static_cast<std::size_t>(k)];
      const uint64_t sum = SumOf(now);
      if (!read.known || sum == read.sum) {
        continue;
      }
      if (read.newPosition < 0) {
        read.sum = sum; // the record of a file the pack dropped
        continue;
      }
      // A repair chose its records by their names and numbers.
      if (repair) {
        if (!to.sumNow) {
          return Carry::kIndexRewritten;
        }
        continue;
      }
      const int64_t p = now.infoRecordNo.get();
      int64_t q = read.newInfo;
      if (p != read.oldInfo) {
        const std::optional<int64_t> found = descriptionFor(old, to, p);
        if (!found) {
          continue; // the new base holds no copy of it, nor can one be added now
        }
        q = *found;
      }
      if (to.sumNow && to.sumNow(true, read.newPosition) != read.writtenSum) {
        continue;
      }
      now.infoRecordNo.set(static_cast<int32_t>(q));
      if (!to.writeIndex(read.newPosition, now)) {
        return Carry::kFailed;
      }
      read.sum = sum;
      read.oldInfo = p;
      read.newInfo = q;
      read.writtenSum = SumOf(now);
      ++carried;
    }
  }
  return Carry::kDone;
}

} // namespace cvfb::maintenance
