/*
 * Gathers the byte ranges of a record that are to change, then puts just those bytes into a file
 * or a memory copy. addIfChanged hands a differing field to add, which keeps ranges_ sorted with
 * at least one byte between neighbours. writeTo and copyTo walk that list unchanged, so the record
 * they get must have the layout the offsets came from.
 */
#include "filebase/field_write.h"

#include "dos/host_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

namespace cvfb::filebase {

void FieldWrites::addIfChanged(const void *before, const void *after, std::size_t offset,
                               std::size_t size) {
  const auto *a = static_cast<const uint8_t *>(before) + offset;
  const auto *b = static_cast<const uint8_t *>(after) + offset;
  if (std::memcmp(a, b, size) != 0) {
    add(offset, size);
  }
}

void FieldWrites::add(std::size_t offset, std::size_t size) {
  if (size == 0) {
    return;
  }
  // The common case, fields added in the record's order: the range goes at the end, or joins
  // the last one when it touches it.
  if (ranges_.empty() || ranges_.back().offset + ranges_.back().size < offset) {
    ranges_.push_back(Range{offset, size});
    return;
  }
  // The field starts inside the last range or right at its end, so only that range can grow. With
  // 10 to 15 held, 2 bytes at 15 give max(15, 17) - 10 = 7; the max keeps a shorter field already
  // covered from shrinking the range.
  if (ranges_.back().offset <= offset) {
    Range &last = ranges_.back();
    last.size = std::max(last.offset + last.size, offset + size) - last.offset;
    return;
  }
  auto at = std::lower_bound(ranges_.begin(), ranges_.end(), offset,
                             [](const Range &r, std::size_t o) { return r.offset < o; });
  at = ranges_.insert(at, Range{offset, size});
  // Joins the new range with the one before and those behind it that it touches.
  if (at != ranges_.begin() && std::prev(at)->offset + std::prev(at)->size >= at->offset) {
    --at;
    const std::size_t end =
        std::max(at->offset + at->size, std::next(at)->offset + std::next(at)->size);
    at->size = end - at->offset;
    ranges_.erase(std::next(at));
  }
  // A larger or gap-filling range may reach several behind it: with [10, 15) and [20, 24) held, 5
  // bytes at 15 join the first, then the second, as 14 bytes at 10.
  while (std::next(at) != ranges_.end() && at->offset + at->size >= std::next(at)->offset) {
    const std::size_t end =
        std::max(at->offset + at->size, std::next(at)->offset + std::next(at)->size);
    at->size = end - at->offset;
    ranges_.erase(std::next(at));
  }
}

bool FieldWrites::writeTo(dos::Dos &dos, const dos::RecordFile &file, int64_t recordNo,
                          const void *record) const {
  const off_t start = static_cast<off_t>(recordNo) * static_cast<off_t>(file.recordSize());
  const auto *bytes = static_cast<const uint8_t *>(record);
  for (const Range &range : ranges_) {
    const ssize_t n = ::pwrite(file.descriptor(), bytes + range.offset, range.size,
                               start + static_cast<off_t>(range.offset));
    // A short write sets no errno, so it gets a fixed code.
    if (n != static_cast<ssize_t>(range.size)) {
      dos.lastIoResult = n < 0 ? dos::CodeForErrno(errno) : dos::kIoWriteFault;
      return false;
    }
  }
  dos.lastIoResult = dos::kIoOk;
  return true;
}

void FieldWrites::copyTo(void *target, const void *record) const {
  for (const Range &range : ranges_) {
    std::memcpy(static_cast<uint8_t *>(target) + range.offset,
                static_cast<const uint8_t *>(record) + range.offset, range.size);
  }
}

} // namespace cvfb::filebase
