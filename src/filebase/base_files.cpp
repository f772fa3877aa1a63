/*
 * Small helpers for operations on a base's files: path checks, flushing a directory, clearing a
 * pack's temporaries and fitting counts into narrower integers.
 */
#include "filebase/base_files.h"

#include <fcntl.h>
#include <unistd.h>

namespace cvfb::filebase {

bool IsRegularFile(const dos::Dos &dos, const std::string &path) {
  return dos.exists(path) && !dos.isDirectory(path);
}

bool SyncDirectory(const dos::Dos &dos, std::string_view directory) {
  const auto host = dos.hostPath(directory);
  if (!host) {
    return false;
  }
  // O_DIRECTORY makes the open fail on anything but a directory.
  const int fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

void RemoveTemporaries(dos::Dos &dos, const PackPaths &paths) {
  // Cleanup may follow a failure, so the caller's code is put back afterwards.
  const uint16_t kept = dos.lastIoResult;
  if (IsRegularFile(dos, paths.newIndex)) {
    dos.deleteFile(paths.newIndex);
  }
  if (IsRegularFile(dos, paths.newInfo)) {
    dos.deleteFile(paths.newInfo);
  }
  dos.lastIoResult = kept;
}

int16_t CappedFileCount(int64_t records) {
  // Capped before the cast: 40000 gives 32767, where a bare cast would give -25536.
  return static_cast<int16_t>(std::min<int64_t>(records, kMaxFileCount));
}

int32_t CappedKilobytes(int64_t kilobytes) {
  return static_cast<int32_t>(std::min<int64_t>(kilobytes, std::numeric_limits<int32_t>::max()));
}

} // namespace cvfb::filebase
