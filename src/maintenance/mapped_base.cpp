/*
 * Keeps an open base's index file mapped read-only and its description file mapped writable. map()
 * sets up both or neither. Reads copy a record out of a mapping, while writes go straight into the
 * description mapping and so into the file. The accessors multiply a record number by the record
 * size without checking it, so a caller needs a successful map() and a number below the matching
 * count; findNow() and prepareWrites() check their ranges themselves.
 */
#include "maintenance/mapped_base.h"

#include "maintenance/record_fields.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvfb::maintenance {

using namespace filebase;

namespace {

uint8_t *MapWhole(int fd, int protection, std::size_t &bytes) {
  struct stat st;
  // An empty file is refused here because mmap rejects a length of zero, so a base without records
  // counts as one that cannot be mapped.
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size <= 0)
    return nullptr;
  bytes = static_cast<std::size_t>(st.st_size);
  void *at = ::mmap(nullptr, bytes, protection, MAP_SHARED, fd, 0);
  // mmap reports failure as MAP_FAILED, not null; turning it into null lets the callers test one
  // value.
  return at == MAP_FAILED ? nullptr : static_cast<uint8_t *>(at);
}

} // namespace

MappedBase::~MappedBase() { unmap(); }

bool MappedBase::map(FileBase &base) {
  unmap();
  index_ = MapWhole(base.indexFile().descriptor(), PROT_READ, indexBytes_);
  info_ = MapWhole(base.infoFile().descriptor(), PROT_READ | PROT_WRITE, infoBytes_);
  // One mapping without the other is dropped, which is why mapped() can look at info_ alone.
  if (index_ == nullptr || info_ == nullptr) {
    unmap();
    return false;
  }
  // The division drops an unfinished record at the end: a file two and a half records long counts
  // as 2.
  indexCount_ = static_cast<int64_t>(indexBytes_ / sizeof(FileIndexRecord));
  infoCount_ = static_cast<int64_t>(infoBytes_ / sizeof(FileInfoRecord));
  return true;
}

bool MappedBase::remapIfGrown(FileBase &base) {
  struct stat index, info;
  // Any difference in size maps again, not growth alone, and so does a failed fstat. Pointers into
  // the old mapping are invalid after that.
  if (mapped() && ::fstat(base.indexFile().descriptor(), &index) == 0 &&
      ::fstat(base.infoFile().descriptor(), &info) == 0 &&
      static_cast<std::size_t>(index.st_size) == indexBytes_ &&
      static_cast<std::size_t>(info.st_size) == infoBytes_)
    return true;
  return map(base);
}

void MappedBase::unmap() {
  if (index_ != nullptr)
    ::munmap(index_, indexBytes_);
  if (info_ != nullptr)
    ::munmap(info_, infoBytes_);
  index_ = info_ = nullptr;
  indexBytes_ = infoBytes_ = 0;
  indexCount_ = infoCount_ = 0;
}

FileIndexRecord MappedBase::index(int64_t position) const {
  FileIndexRecord record;
  std::memcpy(&record, index_ + position * static_cast<int64_t>(sizeof record), sizeof record);
  return record;
}

FileInfoRecord MappedBase::info(int64_t infoRecordNo) const {
  FileInfoRecord record;
  std::memcpy(&record, info_ + infoRecordNo * static_cast<int64_t>(sizeof record), sizeof record);
  return record;
}

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The index name at `record` is `name`, letters in either case alike, compared in place.
bool NamesAlike(const uint8_t *record, std::string_view name) {
  // The first byte holds the length and the text follows it. The cap keeps a damaged length inside
  // the name: 200 is read as 12.
  const std::size_t length = std::min<std::size_t>(record[0], 12);
  if (length != name.size())
    return false;
  for (std::size_t i = 0; i < length; ++i)
    if (Upper(static_cast<char>(record[1 + i])) != Upper(name[i]))
      return false;
  return true;
}

} // namespace

bool MappedBase::names(int64_t position, std::string_view name) const {
  return NamesAlike(index_ + position * static_cast<int64_t>(sizeof(FileIndexRecord)), name);
}

std::optional<int64_t> MappedBase::findNow(int64_t position, std::string_view name) const {
  const auto at = [&](int64_t p) {
    return index_ + p * static_cast<int64_t>(sizeof(FileIndexRecord));
  };
  // The hint is tried first, so among duplicates it wins over an earlier record. A hint out of
  // range, such as -1, goes straight to the scan, which returns the lowest match.
  if (position >= 0 && position < indexCount_ && NamesAlike(at(position), name))
    return position;
  for (int64_t p = 0; p < indexCount_; ++p)
    if (NamesAlike(at(p), name))
      return p;
  return std::nullopt;
}

void MappedBase::prefetch(int64_t position, int64_t infoRecordNo) const {
  __builtin_prefetch(index_ + position * static_cast<int64_t>(sizeof(FileIndexRecord)));
  // The record's description and its first extended line, first and last bytes of each, which a
  // write of a list's lines reads and writes (the record spans seven cache lines).
  const uint8_t *record = info_ + infoRecordNo * static_cast<int64_t>(sizeof(FileInfoRecord));
  constexpr std::size_t kText = sizeof(FileInfoRecord::description) - 1;
  for (const std::size_t at :
       {offsetof(FileInfoRecord, description), offsetof(FileInfoRecord, extendedLines)}) {
    __builtin_prefetch(record + at, 1);
    __builtin_prefetch(record + at + kText, 1);
  }
}

void MappedBase::prepareWrites(int64_t first, int64_t last) {
#ifdef MADV_POPULATE_WRITE
  if (info_ == nullptr || first < 1 || last < first || last >= infoCount_)
    return;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // madvise needs a start on a page boundary, so the offset is rounded down: with pages of 4096
  // bytes, 10000 becomes 8192. The end may fall inside a page.
  const std::size_t from = static_cast<std::size_t>(first) * sizeof(FileInfoRecord) / page * page;
  const std::size_t to = static_cast<std::size_t>(last + 1) * sizeof(FileInfoRecord);
  ::madvise(info_ + from, to - from, MADV_POPULATE_WRITE);
#else
  (void)first;
  (void)last;
#endif
}

void MappedBase::writeChangedFields(int64_t infoRecordNo, const FileInfoRecord &before,
                                    const FileInfoRecord &after) {
  CopyChangedFields(info_ + infoRecordNo * static_cast<int64_t>(sizeof(FileInfoRecord)), before,
                    after);
}

void MappedBase::writeFields(int64_t infoRecordNo, const FieldWrites &writes,
                             const FileInfoRecord &after) {
  writes.copyTo(info_ + infoRecordNo * static_cast<int64_t>(sizeof(FileInfoRecord)), &after);
}

} // namespace cvfb::maintenance
