// The two files of an open base mapped into memory, for setting fields of thousands of records
// at memory speed (an import of a whole list). A copy into the mapping changes exactly the
// bytes copied, as a pwrite of them would, and the page cache keeps it coherent with every other
// process's reads and writes of the same files: the board's own rewrites of other fields stay.
// The board only appends (the mapping covers the records as they were when mapped) and a pack
// replaces files by renames, never by truncating them, so the mapped bytes stay valid.
#pragma once

#include "filebase/field_write.h"
#include "filebase/records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace cvfb::maintenance {

class MappedBase {
public:
  MappedBase() = default;
  ~MappedBase();
  MappedBase(const MappedBase &) = delete;
  MappedBase &operator=(const MappedBase &) = delete;

  // Maps the whole files of `base` (open for writing) as they are now; false when either cannot
  // be mapped (the caller then writes record by record).
  bool map(filebase::FileBase &base);
  void unmap();
  // Maps the files again when either grew since they were mapped (the board appended records),
  // as map() does; a mapping that still covers both whole stays.
  bool remapIfGrown(filebase::FileBase &base);
  bool mapped() const { return info_ != nullptr; }

  int64_t indexCount() const { return indexCount_; }
  int64_t infoCount() const { return infoCount_; }
  filebase::FileIndexRecord index(int64_t position) const;
  filebase::FileInfoRecord info(int64_t infoRecordNo) const;

  // Asks the processor for index record `position` and the text fields of description record
  // `infoRecordNo` ahead of a read of them (both within the mapping).
  void prefetch(int64_t position, int64_t infoRecordNo) const;

  // The position of the index record naming `name` now (`position` when it still does).
  std::optional<int64_t> findNow(int64_t position, std::string_view name) const;
  // Whether index record `position` (within the mapping) names `name`, letters in either case
  // alike.
  bool names(int64_t position, std::string_view name) const;

  // Makes description records first to last (in the mapping) writable at once, ahead of
  // writes into them: one call where each page written would stop the program once; the
  // bytes stay as they are. Nothing when the range is not mapped or the system cannot.
  void prepareWrites(int64_t first, int64_t last);

  // The bytes of description record `infoRecordNo` in the mapping, for a copy into them of the
  // fields a write changes, and nothing else.
  uint8_t *infoBytes(int64_t infoRecordNo) {
    return info_ + infoRecordNo * static_cast<int64_t>(sizeof(filebase::FileInfoRecord));
  }

  // Copies into description record `infoRecordNo` the fields in which `after` differs from
  // `before`, each whole, and nothing else.
  void writeChangedFields(int64_t infoRecordNo, const filebase::FileInfoRecord &before,
                          const filebase::FileInfoRecord &after);
  // Copies the ranges of `writes` from `after` into description record `infoRecordNo`.
  void writeFields(int64_t infoRecordNo, const filebase::FieldWrites &writes,
                   const filebase::FileInfoRecord &after);

private:
  uint8_t *index_ = nullptr;
  uint8_t *info_ = nullptr;
  std::size_t indexBytes_ = 0, infoBytes_ = 0;
  int64_t indexCount_ = 0, infoCount_ = 0;
};

} // namespace cvfb::maintenance
