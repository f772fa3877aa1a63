// Files of fixed-size records, each read or written whole.
#include "dos/dos.h"
#include "dos/host_io.h"

#include "dos/file_access.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace cvfb::dos {

RecordFile::RecordFile(Dos &dos, std::size_t recordSize) : dos_(dos), recordSize_(recordSize) {}

RecordFile::~RecordFile() { closeQuietly(); }

bool RecordFile::fail(uint16_t code) {
  dos_.lastIoResult = code;
  return false;
}

bool RecordFile::succeed() {
  dos_.lastIoResult = kIoOk;
  return true;
}

void RecordFile::closeQuietly() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  position_ = 0;
}

std::optional<int64_t> RecordFile::byteOffset(int64_t record) const {
  if (record < 0 || recordSize_ == 0 ||
      record > std::numeric_limits<int64_t>::max() / static_cast<int64_t>(recordSize_))
    return std::nullopt;
  return record * static_cast<int64_t>(recordSize_);
}

bool RecordFile::openExisting(std::string_view path) {
  closeQuietly();
  auto host = dos_.hostPath(path);
  if (!host)
    return fail(kIoInvalidDrive);
  // DOS opened data files in compatibility or deny-none sharing mode; a Linux open never locks
  // other programs out, which is what the board's other nodes rely on.
  uint16_t code = kIoOk;
  fd_ = OpenRegularFile(*host, O_RDWR, code);
  hostPath_ = *host;
  struct stat st;
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  return fd_ >= 0 ? succeed() : fail(code);
}

std::optional<int64_t> RecordFile::sizeAtItsPath() const {
  struct stat st;
  if (isOpen() && ::stat(hostPath_.c_str(), &st) == 0 && st.st_dev == device_ &&
      st.st_ino == inode_)
    return static_cast<int64_t>(st.st_size);
  return std::nullopt;
}

bool RecordFile::openReadOnly(std::string_view path) {
  closeQuietly();
  auto host = dos_.hostPath(path);
  if (!host)
    return fail(kIoInvalidDrive);
  uint16_t code = kIoOk;
  fd_ = OpenRegularFile(*host, O_RDONLY, code);
  hostPath_ = *host;
  struct stat st;
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  return fd_ >= 0 ? succeed() : fail(code);
}

bool RecordFile::create(std::string_view path) {
  closeQuietly();
  auto host = dos_.hostPath(path);
  if (!host)
    return fail(kIoInvalidDrive);
  uint16_t code = kIoOk;
  struct stat before;
  const bool existed = ::lstat(host->c_str(), &before) == 0;
  fd_ = OpenRegularFile(*host, O_RDWR | O_CREAT | O_TRUNC, code);
  hostPath_ = *host;
  if (fd_ < 0) {
    return fail(code);
  }
  // A file made here is a new file of its directory (dos/file_access.h); one truncated keeps its
  // own access.
  const std::size_t slash = host->find_last_of('/');
  const std::optional<FileAccess> access =
      existed ? std::nullopt
              : NewFileAccessIn(slash == std::string::npos ? "." : host->substr(0, slash + 1));
  if (access) {
    ApplyAccess(fd_, *access);
  }
  return succeed();
}

bool RecordFile::close() {
  if (!isOpen())
    return fail(kIoFileNotOpen);
  int rc = ::close(fd_);
  int err = errno;
  fd_ = -1;
  position_ = 0;
  // The descriptor is gone even when close reports an error; retrying could close another's.
  return (rc == 0 || err == EINTR) ? succeed() : fail(kIoWriteFault);
}

int64_t RecordFile::count() {
  if (!isOpen()) {
    fail(kIoFileNotOpen);
    return 0;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    fail(kIoReadFault);
    return 0;
  }
  succeed();
  return recordSize_ == 0 ? 0 : st.st_size / static_cast<int64_t>(recordSize_);
}

bool RecordFile::seek(int64_t record) {
  if (!isOpen())
    return fail(kIoFileNotOpen);
  int64_t records = count();
  if (dos_.lastIoResult != kIoOk)
    return false;
  // Past the end a write would leave a gap of zero bytes that reads as records nobody wrote.
  if (record < 0 || record > records)
    return fail(kIoReadFault);
  position_ = record;
  return succeed();
}

bool RecordFile::eof() {
  int64_t records = count();
  return position_ >= records;
}

bool RecordFile::read(void *record) {
  if (!isOpen())
    return fail(kIoFileNotOpen);
  auto offset = byteOffset(position_);
  if (!offset)
    return fail(kIoReadFault);
  std::vector<unsigned char> buffer(recordSize_);
  ssize_t got = ReadFullAt(fd_, buffer.data(), recordSize_, *offset);
  if (got != static_cast<ssize_t>(recordSize_))
    return fail(kIoReadFault);
  std::memcpy(record, buffer.data(), recordSize_);
  ++position_;
  return succeed();
}

bool RecordFile::writeAt(int64_t record, const void *data) {
  auto offset = byteOffset(record);
  if (!offset)
    return fail(kIoWriteFault);
  struct stat st;
  if (::fstat(fd_, &st) != 0)
    return fail(kIoWriteFault);
  if (!WriteFullAt(fd_, data, recordSize_, *offset)) {
    // A record that only partly reached the end of the file is cut off again, so the file still
    // holds whole records only.
    if (*offset + static_cast<int64_t>(recordSize_) > st.st_size)
      (void)::ftruncate(fd_, st.st_size);
    return fail(kIoWriteFault);
  }
  return succeed();
}

bool RecordFile::write(const void *record) {
  if (!isOpen())
    return fail(kIoFileNotOpen);
  if (!writeAt(position_, record))
    return false;
  ++position_;
  return true;
}

namespace {

// Writes the whole buffer at the end of the file as it is at the moment of the write, whoever
// else appends, and leaves the file position behind it. RWF_APPEND does that for one write; where
// the kernel or file system does not know it, the descriptor's append flag is set for the write.
bool AppendFull(int fd, const void *data, std::size_t n) {
  const auto *bytes = static_cast<const char *>(data);
  bool flagSet = false;
  int flags = 0;
  while (n > 0) {
    iovec part{const_cast<char *>(bytes), n};
    ssize_t done = flagSet ? ::write(fd, bytes, n) : ::pwritev2(fd, &part, 1, -1, RWF_APPEND);
    if (done < 0 && !flagSet && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)) {
      flags = ::fcntl(fd, F_GETFL);
      if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_APPEND) != 0)
        return false;
      flagSet = true;
      continue;
    }
    if (done < 0 && errno == EINTR)
      continue;
    if (done <= 0)
      break;
    bytes += done;
    n -= static_cast<std::size_t>(done);
  }
  if (flagSet)
    ::fcntl(fd, F_SETFL, flags);
  return n == 0;
}

} // namespace

// A file that ends in part of a record is one another program is appending to right now; its
// write is given a moment to complete. A size seen through the path serves as the first look:
// that stat found this very file (device and inode) there, so its size is the one an fstat of
// the descriptor gives. Either look only tells how the file was a moment before the write; an
// append that lands after another program's part of a record anyway is told by where it ended.
// Gives the size once it is whole records; none when the part stayed (endsInPartOfRecord_) or
// the size could not be looked at.
std::optional<int64_t> RecordFile::waitForWholeRecords(std::optional<int64_t> sizeSeen) {
  for (int tries = 0;; ++tries) {
    struct stat st;
    if (!sizeSeen && ::fstat(fd_, &st) != 0)
      return std::nullopt;
    const int64_t size = sizeSeen ? *sizeSeen : static_cast<int64_t>(st.st_size);
    if (size % static_cast<int64_t>(recordSize_) == 0)
      return size;
    if (tries == 50) {
      endsInPartOfRecord_ = true;
      return std::nullopt;
    }
    ::usleep(1000);
    sizeSeen.reset();
  }
}

// The one rule by which cvfbedit cuts bytes off the end of a file the board shares: a writer
// killed in the middle of an append (Linux stops a write at a page boundary once a fatal signal
// is pending) leaves part of a record that no one will complete, and every append after it would
// be refused. Each append of ours is made holding the area's lock and stated first (which file,
// the offset it expects to start at, the bytes: AppendIntent). A part of a record at the end is
// cut off only when the statement found names this very file, the part starts at a record the
// statement places there, and its bytes are the first bytes of that record. Then the part is
// ours, and its writer is dead: this process holds the lock that writer held while it wrote.
// Anything else is the board's record in the making, or another program's, and is left alone.
// The size is looked at again right before the cut, so that a byte appended since is not lost.
std::optional<int64_t> RecordFile::cutOffOwnPartOfRecord() {
  const std::optional<AppendRun> run = intent_ ? intent_->stated() : std::nullopt;
  struct stat st;
  if (!run || run->device != device_ || run->inode != inode_ || ::fstat(fd_, &st) != 0)
    return std::nullopt;
  const auto recordSize = static_cast<int64_t>(recordSize_);
  const auto size = static_cast<int64_t>(st.st_size);
  const int64_t start = size - size % recordSize;
  const int64_t into = start - run->offset;
  const int64_t part = size - start;
  if (run->offset % recordSize != 0 || into < 0 || into % recordSize != 0 ||
      into + part > static_cast<int64_t>(run->bytes.size()))
    return std::nullopt;
  std::vector<unsigned char> found(static_cast<std::size_t>(part));
  if (ReadFullAt(fd_, found.data(), found.size(), start) != static_cast<ssize_t>(part) ||
      !std::equal(found.begin(), found.end(), run->bytes.begin() + into))
    return std::nullopt;
  if (::fstat(fd_, &st) != 0 || st.st_size != size || ::ftruncate(fd_, start) != 0)
    return std::nullopt;
  endsInPartOfRecord_ = false;
  return start;
}

bool RecordFile::append(const void *record, std::optional<int64_t> sizeSeen,
                        std::span<const unsigned char> ahead) {
  if (!isOpen())
    return fail(kIoFileNotOpen);
  endsInPartOfRecord_ = false;
  std::optional<int64_t> whole = waitForWholeRecords(sizeSeen);
  if (!whole && endsInPartOfRecord_)
    whole = cutOffOwnPartOfRecord();
  if (!whole)
    return fail(kIoWriteFault);
  const auto *bytes = static_cast<const unsigned char *>(record);
  if (intent_ && !intent_->covers(device_, inode_, *whole, {bytes, recordSize_})) {
    AppendRun run{device_, inode_, *whole, {bytes, bytes + recordSize_}};
    run.bytes.insert(run.bytes.end(), ahead.begin(), ahead.end());
    if (!intent_->state(run))
      return fail(kIoWriteFault);
  }
  struct stat st;
  const bool written = AppendFull(fd_, record, recordSize_);
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  // A record that reached the disk only in part (a full disk) is cut off again while it is still
  // the last thing in the file, so that the file holds whole records only.
  if (!written && end > 0 && end % static_cast<off_t>(recordSize_) != 0 && ::fstat(fd_, &st) == 0 &&
      st.st_size == end)
    (void)::ftruncate(fd_, end - end % static_cast<off_t>(recordSize_));
  if (!written || end < static_cast<off_t>(recordSize_) ||
      end % static_cast<off_t>(recordSize_) != 0)
    return fail(kIoWriteFault);
  appendedAt_ = end / static_cast<off_t>(recordSize_) - 1;
  position_ = appendedAt_ + 1;
  return succeed();
}

int64_t RecordFile::readMany(int64_t first, int64_t n, void *records) {
  if (!isOpen()) {
    fail(kIoFileNotOpen);
    return 0;
  }
  int64_t records_in_file = count();
  if (dos_.lastIoResult != kIoOk)
    return 0;
  if (first < 0 || n < 0) {
    fail(kIoReadFault);
    return 0;
  }
  int64_t wanted = std::min(n, std::max<int64_t>(0, records_in_file - first));
  int64_t arrived = 0;
  if (wanted > 0) {
    try {
      std::vector<unsigned char> buffer(static_cast<std::size_t>(wanted) * recordSize_);
      ssize_t got = ReadFullAt(fd_, buffer.data(), buffer.size(), *byteOffset(first));
      arrived = got < 0 ? 0 : got / static_cast<ssize_t>(recordSize_);
      std::memcpy(records, buffer.data(), static_cast<std::size_t>(arrived) * recordSize_);
    } catch (const std::bad_alloc &) {
      arrived = 0;
    }
  }
  if (arrived == n)
    succeed();
  else
    fail(kIoReadFault);
  return arrived;
}

bool RecordFile::sync() {
  if (!isOpen())
    return fail(kIoFileNotOpen);
  return HostSync(fd_, HostCall::kSyncFile, hostPath_) == 0 ? succeed() : fail(kIoWriteFault);
}

} // namespace cvfb::dos
