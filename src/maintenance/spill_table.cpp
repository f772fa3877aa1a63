/*
 * Gives SpillTable its storage: a file whose only handle is its descriptor, read and written at
 * explicit offsets and gone once closed.
 */
#include "maintenance/spill_table.h"

#include "dos/host_io.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace cvfb::maintenance {

int OpenNamelessFile(const std::string &directory) {
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only these three errors lead to the named fallback; another one, such as ENOENT for a missing
  // directory, goes back with errno untouched.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    return fd;
  }
  // No O_TMPFILE on this file system: a name of its own, removed as soon as the file is open.
  std::string name = directory + "/.cvfbedit-table-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0 && ::unlink(name.c_str()) != 0) {
    // close may overwrite errno, and the caller is to see why unlink failed.
    const int err = errno;
    ::close(named);
    errno = err;
    return -1;
  }
  return named;
}

bool ReadEntries(int fd, void *entries, std::size_t bytes, int64_t offset) {
  // A short read, as at the end of the file, counts as failure.
  return dos::ReadFullAt(fd, entries, bytes, static_cast<off_t>(offset)) ==
         static_cast<ssize_t>(bytes);
}

bool WriteEntries(int fd, const void *entries, std::size_t bytes, int64_t offset) {
  return dos::WriteFullAt(fd, entries, bytes, static_cast<off_t>(offset));
}

void CloseNamelessFile(int fd) {
  if (fd >= 0) {
    ::close(fd);
  }
}

} // namespace cvfb::maintenance
