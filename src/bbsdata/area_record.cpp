#include "bbsdata/area_record.h"

#include "dos/host_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvfb::bbsdata {

namespace {

std::string AreaFilePath(std::string_view dataDir) { return std::string(dataDir) + kAreaFileName; }

// Totals wrap like the board's own 16- and 32-bit arithmetic instead of overflowing.
int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int16_t WrappingAdd(int16_t a, int16_t b) {
  return static_cast<int16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b));
}

// Closes `file` and keeps in lastIoResult the first failure of the steps before or the close.
bool CloseKeepingFirstError(dos::Dos &dos, dos::RecordFile &file, bool ok) {
  const uint16_t earlier = dos.lastIoResult;
  const bool closed = !file.isOpen() || file.close();
  if (!ok) {
    dos.lastIoResult = earlier;
    return false;
  }
  return closed;
}

template <typename Change>
bool WriteBackWith(dos::Dos &dos, std::string_view dataDir, uint8_t area, AreaRecord &current,
                   Change change) {
  AreaRecord fresh = current;
  ReadAreaRecordFrom(dos, dataDir, area, fresh);
  change(fresh);
  if (!WriteAreaRecord(dos, dataDir, area, fresh)) {
    return false;
  }
  current = fresh;
  return true;
}

void AddTotals(AreaRecord &record, int16_t filesAdded, int32_t kilobytesAdded) {
  record.fileCount.set(WrappingAdd(record.fileCount.get(), filesAdded));
  record.totalKilobytes.set(WrappingAdd(record.totalKilobytes.get(), kilobytesAdded));
}

// A working record that could not be read holds no area's bytes, so it is never written back.
bool WritableWorkingArea(dos::Dos &dos, const WorkingArea &working) {
  if (!working.recordValid)
    dos.lastIoResult = dos::kIoReadFault;
  return working.recordValid;
}

} // namespace

int32_t KilobytesOf(int32_t size) { return size < 1024 ? 1 : size / 1024; }

bool ReadAreaRecordFrom(dos::Dos &dos, std::string_view dataDir, uint8_t area, AreaRecord &record) {
  if (area == 0) {
    dos.lastIoResult = dos::kIoReadFault;
    return false;
  }
  dos::DataFile<AreaRecord> file(dos);
  AreaRecord fresh;
  bool ok = file.openReadOnly(AreaFilePath(dataDir)) && file.read(area - 1, fresh);
  ok = CloseKeepingFirstError(dos, file, ok);
  if (ok) {
    record = fresh;
  }
  return ok;
}

bool ReadAreaRecord(dos::Dos &dos, const SystemConfig &config, uint8_t area, AreaRecord &record) {
  if (config.AreaCount() == 0) {
    return false;
  }
  return ReadAreaRecordFrom(dos, config.DataDir(), area, record);
}

bool WriteAreaRecord(dos::Dos &dos, std::string_view dataDir, uint8_t area,
                     const AreaRecord &record) {
  if (area == 0) {
    dos.lastIoResult = dos::kIoWriteFault;
    return false;
  }
  const std::string path = AreaFilePath(dataDir);
  dos::DataFile<AreaRecord> file(dos);
  bool ok = false;
  if (dos.exists(path)) {
    ok = file.openExisting(path) && file.write(area - 1, record);
  } else if (area == 1) {
    ok = file.create(path) && file.write(record);
  } else {
    dos.lastIoResult = dos::kIoFileNotFound;
    return false;
  }
  return CloseKeepingFirstError(dos, file, ok);
}

bool WriteBackAddedFiles(dos::Dos &dos, std::string_view dataDir, uint8_t area, int16_t filesAdded,
                         int32_t kilobytesAdded, AreaRecord &current) {
  return WriteBackWith(dos, dataDir, area, current,
                       [&](AreaRecord &record) { AddTotals(record, filesAdded, kilobytesAdded); });
}

bool WriteBackPackedTotals(dos::Dos &dos, std::string_view dataDir, uint8_t area, int16_t fileCount,
                           int32_t kilobytes, AreaRecord &current) {
  return WriteBackWith(dos, dataDir, area, current, [&](AreaRecord &record) {
    record.fileCount.set(fileCount);
    record.totalKilobytes.set(kilobytes);
  });
}

bool SelectWorkingArea(dos::Dos &dos, const SystemConfig &config, uint8_t area,
                       WorkingArea &working) {
  working.currentArea = area;
  working.recordValid = ReadAreaRecord(dos, config, area, working.currentAreaRecord);
  if (!working.recordValid) {
    working.currentAreaRecord = AreaRecord{};
  }
  return working.recordValid;
}

bool WriteBackAddedFiles(dos::Dos &dos, std::string_view dataDir, WorkingArea &working,
                         int16_t filesAdded, int32_t kilobytesAdded) {
  if (!WritableWorkingArea(dos, working))
    return false;
  return WriteBackAddedFiles(dos, dataDir, working.currentArea, filesAdded, kilobytesAdded,
                             working.currentAreaRecord);
}

bool WriteBackPackedTotals(dos::Dos &dos, std::string_view dataDir, WorkingArea &working,
                           int16_t fileCount, int32_t kilobytes) {
  if (!WritableWorkingArea(dos, working))
    return false;
  return WriteBackPackedTotals(dos, dataDir, working.currentArea, fileCount, kilobytes,
                               working.currentAreaRecord);
}

} // namespace cvfb::bbsdata

namespace cvfb::bbsdata {

namespace {

enum class ResolvedWrite { kWritten, kFailed, kGone };

// One write-back through the host path found earlier: a stat of the path, and a read and a write
// of the one record through the descriptor held for the file found there, which is opened again
// only when the path names another file now. It refuses what WriteAreaRecord refuses (a record
// beyond the end of the file, a file that is no regular file) and cuts off a record that only
// partly reached the end.
template <typename Change>
ResolvedWrite WriteBackAt(dos::Dos &dos, AreaFileWriter::Held &held, const std::string &host,
                          uint8_t area, AreaRecord &current, Change change) {
  const auto fail = [&dos](uint16_t code) {
    dos.lastIoResult = code;
    return ResolvedWrite::kFailed;
  };
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    held.close();
    return (errno == ENOENT || errno == ENOTDIR) ? ResolvedWrite::kGone
                                                 : fail(dos::CodeForErrno(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    held.close();
    return fail(dos::kIoAccessDenied);
  }
  if (!held.isFile(st)) {
    held.close();
    const int fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      return (errno == ENOENT || errno == ENOTDIR) ? ResolvedWrite::kGone
                                                   : fail(dos::CodeForErrno(errno));
    }
    // The file opened is the one measured: the path may have changed since the stat.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return fail(dos::kIoAccessDenied);
    }
    held.hold(fd, st);
  }
  const int fd = held.fd;
  constexpr off_t kRecordSize = sizeof(AreaRecord);
  const off_t offset = static_cast<off_t>(area - 1) * kRecordSize;
  // As in a record file, a write may land on the record just past the end, never beyond.
  if (area - 1 > st.st_size / kRecordSize) {
    return fail(dos::kIoReadFault);
  }
  AreaRecord fresh = current;
  AreaRecord stored;
  if (dos::ReadFullAt(fd, &stored, sizeof stored, offset) == sizeof stored) {
    fresh = stored;
  }
  change(fresh);
  if (!dos::WriteFullAt(fd, &fresh, sizeof fresh, offset)) {
    if (offset + static_cast<off_t>(sizeof fresh) > st.st_size) {
      (void)::ftruncate(fd, st.st_size);
    }
    return fail(dos::kIoWriteFault);
  }
  current = fresh;
  dos.lastIoResult = dos::kIoOk;
  return ResolvedWrite::kWritten;
}

} // namespace

void AreaFileWriter::Held::hold(int file, const struct stat &st) {
  fd = file;
  dev = st.st_dev;
  ino = st.st_ino;
}

bool AreaFileWriter::Held::isFile(const struct stat &st) const {
  return fd >= 0 && st.st_dev == dev && st.st_ino == ino;
}

void AreaFileWriter::Held::close() {
  if (fd >= 0) {
    ::close(fd);
  }
  fd = -1;
}

AreaFileWriter::AreaFileWriter(dos::Dos &dos, std::string_view dataDir)
    : dos_(dos), dataDir_(dataDir), host_(dos.hostPath(AreaFilePath(dataDir))) {}

AreaFileWriter::~AreaFileWriter() { held_.close(); }

bool AreaFileWriter::writeBackAddedFiles(WorkingArea &working, int16_t filesAdded,
                                         int32_t kilobytesAdded) {
  if (!WritableWorkingArea(dos_, working)) {
    return false;
  }
  if (host_ && working.currentArea != 0) {
    const ResolvedWrite done =
        WriteBackAt(dos_, held_, *host_, working.currentArea, working.currentAreaRecord,
                    [&](AreaRecord &record) { AddTotals(record, filesAdded, kilobytesAdded); });
    if (done != ResolvedWrite::kGone) {
      return done == ResolvedWrite::kWritten;
    }
  }
  // Gone from where it was found: the write-back by its DOS path looks it up again (and makes
  // the file when area 1 is the only one), and the next write-back uses what it finds now.
  const bool written = WriteBackAddedFiles(dos_, dataDir_, working, filesAdded, kilobytesAdded);
  const uint16_t result = dos_.lastIoResult;
  host_ = dos_.hostPath(AreaFilePath(dataDir_));
  dos_.lastIoResult = result;
  return written;
}

} // namespace cvfb::bbsdata
