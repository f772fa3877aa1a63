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

constexpr int64_t kChunkEntries = 8192; // entries of a table in memory at once
// A gap of up to this many records between two wanted ones is read through rather than split
// into two reads: a read costs about what copying sixteen descriptions does.
constexpr int64_t kReadGap = 16;

// Visits every entry of `table` with the record of `file` it names, as that record is now. A
// chunk of entries at a time is taken in the order of the file and its records read in runs of
// up to a block, so that a base whose index names its descriptions scattered (a base reordered
// in place) is still read nearly front to back, as the pack read it. `visit(entry, record, at,
// changed)` returns kDone to go on; a chunk whose entries it changed is written back.
template <typename Entry, typename Record, typename PositionOf, typename Visit>
InPlaceWrites::Carry ForEachWithRecord(SpillTable<Entry> &table, dos::DataFile<Record> &file,
                                       PositionOf positionOf, Visit visit) {
  using Carry = InPlaceWrites::Carry;
  std::vector<Entry> entries;
  std::vector<uint32_t> order;
  std::vector<Record> run(static_cast<std::size_t>(kBlockRecords));
  const int64_t count = table.size();
  for (int64_t first = 0; first < count; first += kChunkEntries) {
    const int64_t n = std::min(kChunkEntries, count - first);
    entries.resize(static_cast<std::size_t>(n));
    if (!table.read(first, n, entries.data())) {
      return Carry::kFailed;
    }
    order.resize(entries.size());
    for (uint32_t k = 0; k < order.size(); ++k) {
      order[k] = k;
    }
    const auto before = [&](uint32_t x, uint32_t y) {
      return positionOf(entries[x]) < positionOf(entries[y]);
    };
    if (!std::is_sorted(order.begin(), order.end(), before)) {
      std::stable_sort(order.begin(), order.end(), before);
    }
    bool changed = false;
    for (std::size_t start = 0; start < order.size();) {
      const int64_t from = positionOf(entries[order[start]]);
      std::size_t end = start + 1;
      int64_t last = from;
      while (end < order.size()) {
        const int64_t next = positionOf(entries[order[end]]);
        if (next - last > kReadGap || next - from >= kBlockRecords) {
          break;
        }
        last = next;
        ++end;
      }
      if (file.readMany(from, last - from + 1, run.data()) != last - from + 1) {
        return Carry::kFailed;
      }
      for (std::size_t k = start; k < end; ++k) {
        Entry &entry = entries[order[k]];
        const Carry step = visit(entry, run[static_cast<std::size_t>(positionOf(entry) - from)],
                                 first + order[k], changed);
        if (step != Carry::kDone) {
          return step;
        }
      }
      start = end;
    }
    if (changed && !table.write(first, n, entries.data())) {
      return Carry::kFailed;
    }
  }
  return Carry::kDone;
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
  const auto visit = [&](InfoCopy &copy, const FileInfoRecord &now, int64_t, bool &changed) {
    const uint64_t sum = SumOf(now);
    if (sum == copy.sum) {
      return Carry::kDone;
    }
    changed = true;
    copy.sum = sum;
    FileInfoRecord written = now;
    if (repair && copy.p > 0) {
      ClampLengths(written);
    }
    if (to.sumNow && to.sumNow(false, copy.q) != copy.writtenSum) {
      return Carry::kDone;
    }
    if (!to.writeInfo(copy.q, written)) {
      return Carry::kFailed;
    }
    copy.writtenSum = SumOf(written);
    ++carried;
    return Carry::kDone;
  };
  return ForEachWithRecord(
      infos_, old.infoFile(), [](const InfoCopy &copy) { return copy.p; }, visit);
}

InPlaceWrites::Carry InPlaceWrites::carryIndex(FileBase &old, const Target &to, bool repair,
                                               int64_t &carried) {
  std::vector<Renumbered> renumbered;
  const auto visit = [&](IndexRead &read, const FileIndexRecord &now, int64_t at, bool &changed) {
    if (SumOf(now) == read.sum) {
      return Carry::kDone;
    }
    // A repair chose its records by their names and numbers.
    if (repair) {
      return to.sumNow ? Carry::kDone : Carry::kIndexRewritten;
    }
    if (now.infoRecordNo.get() != read.oldInfo) {
      renumbered.push_back(Renumbered{at, now});
      return Carry::kDone;
    }
    changed = true;
    return carryOne(read, now, read.newInfo, to, carried) ? Carry::kDone : Carry::kFailed;
  };
  const Carry done = ForEachWithRecord(
      index_, old.indexFile(), [](const IndexRead &read) { return read.position; }, visit);
  return done != Carry::kDone || renumbered.empty() ? done
                                                    : carryRenumbered(old, to, renumbered, carried);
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
