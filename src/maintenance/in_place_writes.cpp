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

// The records of `file` at `positions` (any order, repeats allowed), one read for each run of
// consecutive positions: a base in order is read as the pack read it, block by block.
template <typename Record>
bool ReadAt(dos::DataFile<Record> &file, const std::vector<int64_t> &positions,
            std::vector<Record> &records) {
  records.resize(positions.size());
  const auto n = static_cast<int64_t>(positions.size());
  bool consecutive = true;
  for (std::size_t i = 1; i < positions.size() && consecutive; ++i) {
    consecutive = positions[i] == positions[i - 1] + 1;
  }
  if (consecutive) {
    return n == 0 || file.readMany(positions[0], n, records.data()) == n;
  }
  std::vector<int64_t> sorted = positions;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<Record> read(sorted.size());
  for (std::size_t start = 0; start < sorted.size();) {
    std::size_t end = start + 1;
    while (end < sorted.size() && sorted[end] == sorted[end - 1] + 1) {
      ++end;
    }
    const auto run = static_cast<int64_t>(end - start);
    if (file.readMany(sorted[start], run, &read[start]) != run) {
      return false;
    }
    start = end;
  }
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), positions[i]) - sorted.begin();
    records[i] = read[static_cast<std::size_t>(at)];
  }
  return true;
}

// One block of a table and the old records its entries name, read together.
template <typename Entry, typename Record, typename PositionOf>
bool ReadBlock(SpillTable<Entry> &table, int64_t first, int64_t n, dos::DataFile<Record> &file,
               PositionOf positionOf, std::vector<Entry> &entries, std::vector<Record> &records) {
  entries.resize(static_cast<std::size_t>(n));
  if (!table.read(first, n, entries.data())) {
    return false;
  }
  std::vector<int64_t> positions(entries.size());
  std::transform(entries.begin(), entries.end(), positions.begin(), positionOf);
  return ReadAt(file, positions, records);
}

} // namespace

bool InPlaceWrites::open(const std::string &directory) {
  return index_.open(directory) && infos_.open(directory);
}

bool InPlaceWrites::indexRead(int64_t position, const FileIndexRecord &record, int64_t newPosition,
                              int64_t newInfo) {
  if (position < 0 || newPosition < 0) {
    return true; // a record the pack dropped: what the board writes to it goes nowhere
  }
  IndexRead read;
  read.position = position;
  read.newPosition = newPosition;
  read.sum = SumOf(record);
  read.oldInfo = record.infoRecordNo.get();
  read.newInfo = static_cast<int32_t>(newInfo);
  FileIndexRecord written = record;
  written.infoRecordNo.set(read.newInfo);
  read.writtenSum = SumOf(written);
  return index_.append(read);
}

bool InPlaceWrites::infoRead(int64_t p, const FileInfoRecord &record, int64_t q,
                             const FileInfoRecord &written) {
  if (p < 0 || q < 0) {
    return true;
  }
  return infos_.append(InfoCopy{p, q, SumOf(record), SumOf(written)});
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
  std::vector<InfoCopy> copies;
  std::vector<FileInfoRecord> records;
  const int64_t count = infos_.size();
  for (int64_t first = 0; first < count; first += kBlockRecords) {
    const int64_t n = std::min(kBlockRecords, count - first);
    if (!ReadBlock(
            infos_, first, n, old.infoFile(), [](const InfoCopy &c) { return c.p; }, copies,
            records)) {
      return Carry::kFailed;
    }
    bool changed = false;
    for (std::size_t k = 0; k < copies.size(); ++k) {
      InfoCopy &copy = copies[k];
      const FileInfoRecord &now = records[k];
      const uint64_t sum = SumOf(now);
      if (sum == copy.sum) {
        continue;
      }
      changed = true;
      copy.sum = sum;
      FileInfoRecord written = now;
      if (repair && copy.p > 0) {
        ClampLengths(written);
      }
      if (to.sumNow && to.sumNow(false, copy.q) != copy.writtenSum) {
        continue;
      }
      if (!to.writeInfo(copy.q, written)) {
        return Carry::kFailed;
      }
      copy.writtenSum = SumOf(written);
      ++carried;
    }
    if (changed && !infos_.write(first, n, copies.data())) {
      return Carry::kFailed;
    }
  }
  return Carry::kDone;
}

InPlaceWrites::Carry InPlaceWrites::carryIndex(FileBase &old, const Target &to, bool repair,
                                               int64_t &carried) {
  std::vector<IndexRead> reads;
  std::vector<FileIndexRecord> records;
  std::vector<Renumbered> renumbered;
  const int64_t count = index_.size();
  for (int64_t first = 0; first < count; first += kBlockRecords) {
    const int64_t n = std::min(kBlockRecords, count - first);
    if (!ReadBlock(
            index_, first, n, old.indexFile(), [](const IndexRead &r) { return r.position; }, reads,
            records)) {
      return Carry::kFailed;
    }
    bool changed = false;
    for (std::size_t k = 0; k < reads.size(); ++k) {
      IndexRead &read = reads[k];
      const FileIndexRecord &now = records[k];
      if (SumOf(now) == read.sum) {
        continue;
      }
      // A repair chose its records by their names and numbers.
      if (repair) {
        if (!to.sumNow) {
          return Carry::kIndexRewritten;
        }
        continue;
      }
      if (now.infoRecordNo.get() != read.oldInfo) {
        renumbered.push_back(Renumbered{first + static_cast<int64_t>(k), now});
        continue;
      }
      if (!carryOne(read, now, read.newInfo, to, carried)) {
        return Carry::kFailed;
      }
      changed = true;
    }
    if (changed && !index_.write(first, n, reads.data())) {
      return Carry::kFailed;
    }
  }
  return renumbered.empty() ? Carry::kDone : carryRenumbered(old, to, renumbered, carried);
}

// Writes an index record the board rewrote to its place, naming new description `q`, unless
// the board wrote that place since (false only when the write failed).
bool InPlaceWrites::carryOne(IndexRead &read, FileIndexRecord now, int64_t q, const Target &to,
                             int64_t &carried) {
  if (to.sumNow && to.sumNow(true, read.newPosition) != read.writtenSum) {
    return true;
  }
  const uint64_t sum = SumOf(now);
  const int32_t p = now.infoRecordNo.get();
  now.infoRecordNo.set(static_cast<int32_t>(q));
  if (!to.writeIndex(read.newPosition, now)) {
    return false;
  }
  read.sum = sum;
  read.oldInfo = p;
  read.newInfo = static_cast<int32_t>(q);
  read.writtenSum = SumOf(now);
  ++carried;
  return true;
}

// The first copy in the new base of each old description of `wanted` (old, new: -1 for none),
// from one pass over the table.
bool InPlaceWrites::copiesOf(std::vector<std::pair<int64_t, int64_t>> &wanted) {
  std::vector<InfoCopy> copies;
  const int64_t count = infos_.size();
  for (int64_t first = 0; first < count; first += kBlockRecords) {
    const int64_t n = std::min(kBlockRecords, count - first);
    copies.resize(static_cast<std::size_t>(n));
    if (!infos_.read(first, n, copies.data())) {
      return false;
    }
    for (const InfoCopy &copy : copies) {
      const auto it =
          std::lower_bound(wanted.begin(), wanted.end(), std::pair<int64_t, int64_t>(copy.p, -1));
      if (it != wanted.end() && it->first == copy.p && it->second < 0) {
        it->second = copy.q;
      }
    }
  }
  return true;
}

// The index records renumbered since the last look name the copy of their new description, or
// one appended now from the old file when the new base holds none and can take one.
InPlaceWrites::Carry InPlaceWrites::carryRenumbered(FileBase &old, const Target &to,
                                                    const std::vector<Renumbered> &renumbered,
                                                    int64_t &carried) {
  std::vector<std::pair<int64_t, int64_t>> wanted;
  for (const Renumbered &r : renumbered) {
    wanted.emplace_back(r.now.infoRecordNo.get(), -1);
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (!copiesOf(wanted)) {
    return Carry::kFailed;
  }
  for (const Renumbered &r : renumbered) {
    const int64_t p = r.now.infoRecordNo.get();
    int64_t &q =
        std::lower_bound(wanted.begin(), wanted.end(), std::pair<int64_t, int64_t>(p, -1))->second;
    FileInfoRecord record;
    if (q < 0 && to.appendInfo && p >= 1 && p < old.infoCount() && old.infoFile().read(p, record)) {
      const std::optional<int64_t> appended = to.appendInfo(record);
      if (appended && !infoRead(p, record, *appended, record)) {
        return Carry::kFailed;
      }
      q = appended.value_or(-1);
    }
    if (q < 0) {
      continue; // the new base holds no copy of it, nor can one be added now
    }
    IndexRead read;
    if (!index_.read(r.entry, 1, &read) || !carryOne(read, r.now, q, to, carried) ||
        !index_.write(r.entry, 1, &read)) {
      return Carry::kFailed;
    }
  }
  return Carry::kDone;
}

} // namespace cvfb::maintenance
