// The board's rewrites in place while a pack runs: a sysop's edit at the board rewrites a
// description record, a download counter rewrites one again and again, all without a lock and
// without changing the size of the file. Neither the size nor the modification time (whose clock
// ticks coarser than the writes come) tells them apart, so a pack keeps a checksum of every
// record it read and where it put it in the new base; before the renames, and once more after
// them (the old files still open), it reads the old files again and carries each record that
// changed into its place in the new base, as an appended one is carried. A rewrite that reaches
// an old file after that last look is the window replace.h speaks of.
//
// That table grows with the base (40 bytes an index record, 32 a description), so it is kept
// on the disk beside the base (spill_table.h), in the order of the new base, which is the order
// the pack writes it in; a look reads it back a block at a time with the old records it names.
// What stays in memory does not grow with the base, but for the index records the board pointed
// at another description since the last look, which are matched to their copies once that look
// has read every other record.
#pragma once

#include "filebase/records.h"
#include "maintenance/spill_table.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cvfb::maintenance {

// A checksum of a record's bytes; any change of a byte changes it but by a rare chance.
uint64_t RecordSum(const void *record, std::size_t size);

// Where the records of the base being packed went, and what they held when they were read.
class InPlaceWrites {
public:
  // The table's file, in `directory` (a host path: the base's own). False when it cannot be
  // made; every call below then fails.
  bool open(const std::string &directory);

  // Index record `position` of the old base was read as `record` and written at new position
  // `newPosition` naming description `newInfo`. The positions of the new base come in order.
  // False when the table could not be written.
  bool indexRead(int64_t position, const filebase::FileIndexRecord &record, int64_t newPosition,
                 int64_t newInfo);
  // Description record `p` of the old base (0: the header) was read as `record` and written at
  // new position `q` as `written` (a repair brings its lengths within their fields).
  bool infoRead(int64_t p, const filebase::FileInfoRecord &record, int64_t q,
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
  // One index record kept, by its place in the new base.
  struct IndexRead {
    int64_t position = 0;    // in the old index
    int64_t newPosition = 0; // in the new one
    uint64_t sum = 0;        // of the record as last read
    uint64_t writtenSum = 0; // of the record as last written at newPosition
    int32_t oldInfo = 0;     // the description it named as last read
    int32_t newInfo = 0;     // the one it names in the new base
  };
  // One description copied, by its place in the new base (an old one may have several copies).
  struct InfoCopy {
    int64_t p = 0; // in the old file
    int64_t q = 0; // in the new one
    uint64_t sum = 0;
    uint64_t writtenSum = 0;
  };
  // An index record the board pointed at another description since it was read.
  struct Renumbered {
    int64_t entry; // its place in index_
    filebase::FileIndexRecord now;
  };

  Carry carryIndex(filebase::FileBase &old, const Target &to, bool repair, int64_t &carried);
  Carry carryInfo(filebase::FileBase &old, const Target &to, bool repair, int64_t &carried);
  Carry carryRenumbered(filebase::FileBase &old, const Target &to,
                        const std::vector<Renumbered> &renumbered, int64_t &carried);
  bool carryOne(IndexRead &read, filebase::FileIndexRecord now, int64_t q, const Target &to,
                int64_t &carried);
  bool copiesOf(std::vector<std::pair<int64_t, int64_t>> &wanted);

  SpillTable<IndexRead> index_;
  SpillTable<InfoCopy> infos_;
};

} // namespace cvfb::maintenance
