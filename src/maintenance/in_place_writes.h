// The board's rewrites in place while a pack runs: a sysop's edit at the board rewrites a
// description record, a download counter rewrites one again and again, all without a lock and
// without changing the size of the file. Neither the size nor the modification time (whose clock
// ticks coarser than the writes come) tells them apart, so a pack keeps a checksum of every
// record it read and where it put it in the new base; before the renames, and once more after
// them (the old files still open), it reads the old files again and carries each record that
// changed into its place in the new base, as an appended one is carried. A rewrite that reaches
// an old file after that last look is the window replace.h speaks of.
#pragma once

#include "filebase/records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace cvfb::maintenance {

// A checksum of a record's bytes; any change of a byte changes it but by a rare chance.
uint64_t RecordSum(const void *record, std::size_t size);

// Where the records of the base being packed went, and what they held when they were read.
class InPlaceWrites {
public:
  // Index record `position` of the old base was read as `record` and written at new position
  // `newPosition` naming description `newInfo` (newPosition -1: dropped).
  void indexRead(int64_t position, const filebase::FileIndexRecord &record, int64_t newPosition,
                 int64_t newInfo);
  // Description record `p` of the old base (0: the header) was read as `record` and written at
  // new position `q` as `written` (a repair brings its lengths within their fields).
  void infoRead(int64_t p, const filebase::FileInfoRecord &record, int64_t q,
                const filebase::FileInfoRecord &written);

  // The new base the changes go to: the temporaries before the renames, the live files after.
  struct Target {
    std::function<bool(int64_t, const filebase::FileIndexRecord &)> writeIndex;
    std::function<bool(int64_t, const filebase::FileInfoRecord &)> writeInfo;
    // A description the new base does not hold yet, appended; empty: none can be.
    std::function<std::optional<int64_t>(const filebase::FileInfoRecord &)> appendInfo;
    // The checksum of a new base's record as it is now (index or description, by position);
    // empty for the temporaries, which only the pack writes. A live record that no longer holds
    // what the pack wrote was written by the board since: it is left alone.
    std::function<std::optional<uint64_t>(bool index, int64_t position)> sumNow;
  };

  enum class Carry {
    kDone, // every record changed since it was read is in the new base (`carried` of them)
    kIndexRewritten, // a repair's record was renamed or renumbered: its plan no longer holds
    kFailed,         // a read or a write failed
  };
  // Reads every record read before again from `old` and carries those that changed.
  Carry carry(filebase::FileBase &old, const Target &to, bool repair, int64_t &carried);

private:
  struct IndexRead {
    bool known = false;
    uint64_t sum = 0;
    int64_t newPosition = -1;
    int64_t oldInfo = 0;
    int64_t newInfo = 0;
    uint64_t writtenSum = 0;
  };
  struct InfoCopy {
    int64_t q;
    uint64_t writtenSum;
  };

  Carry carryIndex(filebase::FileBase &old, const Target &to, bool repair, int64_t &carried);
  Carry carryInfo(filebase::FileBase &old, const Target &to, bool repair, int64_t &carried);
  std::optional<int64_t> descriptionFor(filebase::FileBase &old, const Target &to, int64_t p);

  std::vector<IndexRead> index_;   // by old position
  std::vector<uint64_t> infoSums_; // by old position; valid where infoKnown_
  std::vector<bool> infoKnown_;
  std::unordered_multimap<int64_t, InfoCopy> infoCopies_; // old position to its copies
};

} // namespace cvfb::maintenance
