// Writing part of a record beside a live board: the one place where the changed fields of a
// record reach its file, for the screen's saves, describe and the record commands alike.
//
// The rule that keeps the board's changes. The board rewrites fields of its records in place,
// at any moment and without cvfbedit's lock, so it may do so even between our read of a record
// under the lock and our write of it. A write of the whole record would put back what we read
// of every other field and lose what the board wrote in that moment. So a record is changed
// only by writing the bytes of the fields that change: each run of adjacent changed fields in
// one positioned write, a field always whole (a text with all of its capacity, the bytes behind
// its length included, since they are part of the field), and never a byte of another field.
#pragma once

#include "dos/dos.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cvfb::filebase {

// The fields of one record to be written, as byte ranges of the record, in order and with
// adjacent ones joined.
class FieldWrites {
public:
  // Room for the fields of a record at once: an import sets thousands of records, each with a
  // few ranges, and makes one allocation for each, not one for each range.
  FieldWrites() { ranges_.reserve(8); }

  struct Range {
    std::size_t offset = 0;
    std::size_t size = 0;
    bool operator==(const Range &) const = default;
  };

  // Adds the field of `size` bytes at `offset` when its bytes differ between the two records.
  void addIfChanged(const void *before, const void *after, std::size_t offset, std::size_t size);
  // Adds the field whatever its bytes.
  void add(std::size_t offset, std::size_t size);

  bool empty() const { return ranges_.empty(); }
  void clear() { ranges_.clear(); } // the room stays, for the next record
  const std::vector<Range> &ranges() const & { return ranges_; }
  std::vector<Range> ranges() && { return std::move(ranges_); }

  // Writes the ranges of `record` into record `recordNo` of `file` (records of
  // file.recordSize() bytes from the start), one positioned write for each. False with
  // lastIoResult set when one fails: the ranges before it are written, the others are not.
  bool writeTo(dos::Dos &dos, const dos::RecordFile &file, int64_t recordNo,
               const void *record) const;
  // The same into the bytes of a record held in memory (a mapping of the file).
  void copyTo(void *target, const void *record) const;

private:
  std::vector<Range> ranges_;
};

} // namespace cvfb::filebase
