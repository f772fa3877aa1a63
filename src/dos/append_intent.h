// What a writer is about to append to a record file, stated before the write where the next
// writer to hold the same lock finds it, so that a writer killed in the middle of a record leaves
// a part that the next one can tell for its own and cut off (RecordFile::append). The lock and
// the place the statement is kept belong to the layer that owns the lock
// (filebase/base_lock.h); this layer only states and reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <sys/types.h>
#include <vector>

namespace cvfb::dos {

// Records about to be appended to one file: the file, the offset the first is expected to start
// at (the file's size while it holds whole records), and the bytes of the records in order.
struct AppendRun {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t offset = 0;
  std::vector<unsigned char> bytes;
};

class AppendIntent {
public:
  virtual ~AppendIntent() = default;
  // True when the run stated last, in the lock's present hold by this process, already says
  // that `bytes` are to be written at `offset` of the file.
  virtual bool covers(dev_t device, ino_t inode, int64_t offset,
                      std::span<const unsigned char> bytes) const = 0;
  // States `run` in place of the one before; false when it could not be (then nothing may be
  // appended).
  virtual bool state(const AppendRun &run) = 0;
  // The run stated last by whichever process held the lock, as found where it is kept; none
  // when no whole statement is there.
  virtual std::optional<AppendRun> stated() const = 0;
};

} // namespace cvfb::dos
