// Fixed-size entries kept in a temporary file rather than in memory, for a table that grows with
// the number of records of a base (what a pack read, in_place_writes.h): appended in order, then
// read and rewritten a block at a time, so that only the block in hand is in memory. The file
// has no name (O_TMPFILE, or a name removed at once where the file system has none of those),
// so nothing of it is left behind however the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace cvfb::maintenance {

// A file without a name in `directory` (a host path), open for reading and writing; -1 with
// errno set when none can be made.
int OpenNamelessFile(const std::string &directory);
bool ReadEntries(int fd, void *entries, std::size_t bytes, int64_t offset);
bool WriteEntries(int fd, const void *entries, std::size_t bytes, int64_t offset);
void CloseNamelessFile(int fd);

template <typename Entry> class SpillTable {
  static_assert(std::is_trivially_copyable_v<Entry>);

public:
  SpillTable() = default;
  ~SpillTable() { CloseNamelessFile(fd_); }
  SpillTable(const SpillTable &) = delete;
  SpillTable &operator=(const SpillTable &) = delete;

  // An empty table in a file of `directory`, on the disk its records come from, not in memory
  // as a tmpfs would keep it.
  bool open(const std::string &directory) {
    CloseNamelessFile(fd_);
    fd_ = OpenNamelessFile(directory);
    count_ = flushed_ = 0;
    buffer_.clear();
    return fd_ >= 0;
  }

  int64_t size() const { return count_; }

  bool append(const Entry &entry) {
    if (fd_ < 0) {
      return false;
    }
    buffer_.push_back(entry);
    ++count_;
    return buffer_.size() < kAppendBlock || flush();
  }

  // Entries [first, first + n), all appended before.
  bool read(int64_t first, int64_t n, Entry *entries) {
    return inRange(first, n) && flush() &&
           ReadEntries(fd_, entries, static_cast<std::size_t>(n) * sizeof(Entry), offsetOf(first));
  }
  bool write(int64_t first, int64_t n, const Entry *entries) {
    return inRange(first, n) && flush() &&
           WriteEntries(fd_, entries, static_cast<std::size_t>(n) * sizeof(Entry), offsetOf(first));
  }

private:
  static constexpr std::size_t kAppendBlock = 1024;

  bool inRange(int64_t first, int64_t n) const {
    return fd_ >= 0 && first >= 0 && n >= 0 && first + n <= count_;
  }
  static int64_t offsetOf(int64_t entry) { return entry * static_cast<int64_t>(sizeof(Entry)); }

  bool flush() {
    if (buffer_.empty()) {
      return true;
    }
    if (!WriteEntries(fd_, buffer_.data(), buffer_.size() * sizeof(Entry), offsetOf(flushed_))) {
      return false;
    }
    flushed_ = count_;
    buffer_.clear();
    return true;
  }

  int fd_ = -1;
  int64_t count_ = 0;   // entries appended, the buffered ones included
  int64_t flushed_ = 0; // entries in the file
  std::vector<Entry> buffer_;
};

} // namespace cvfb::maintenance
