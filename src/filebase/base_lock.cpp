#include "filebase/base_lock.h"

#include "bbsdata/fields.h"
#include "dos/file_access.h"
#include "dos/host_io.h"
#include "filebase/checksum.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cvfb::filebase {

namespace {

std::chrono::milliseconds gWait{3000};

// The lock files this process has open, by the DOS path they were found by. One stays open while
// a base of its data directory is open (pinned), so that a lock taken for each record written
// costs two fcntl calls and an fstat (or a stat), not a walk of the path and an open; otherwise
// it is closed when its last lock is given up.
struct LockFile {
  std::string host;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  int pins = 0;
};

std::map<std::string, LockFile> &LockFiles();

// A child made by fork shares the parent's open lock files, and one open file's locks never
// exclude each other: the child lets go of them and opens its own.
void ForgetLockFilesInChild() {
  for (auto &[path, file] : LockFiles()) {
    if (file.fd >= 0) {
      ::close(file.fd);
    }
  }
  LockFiles().clear();
}

std::map<std::string, LockFile> &LockFiles() {
  static std::map<std::string, LockFile> files = [] {
    ::pthread_atfork(nullptr, nullptr, ForgetLockFilesInChild);
    return std::map<std::string, LockFile>();
  }();
  return files;
}

// The areas this process holds, by lock file and area: one open file's locks never exclude each
// other, so a nested holder only counts.
std::map<std::string, int> &Depths() {
  static std::map<std::string, int> depths = [] {
    ::pthread_atfork(nullptr, nullptr, [] { Depths().clear(); });
    return std::map<std::string, int>();
  }();
  return depths;
}

// Each outermost hold of an area's lock in this process, by the same key as Depths(): a number
// of its own (so that what was stated in an earlier hold is never taken for this one's) and the
// lock file's descriptor the lock is on.
struct Hold {
  uint64_t number = 0;
  int fd = -1;
};

std::map<std::string, Hold> &Holds() {
  static std::map<std::string, Hold> holds = [] {
    ::pthread_atfork(nullptr, nullptr, [] { Holds().clear(); });
    return std::map<std::string, Hold>();
  }();
  return holds;
}

const Hold *HoldOf(const std::string &lockDosPath, unsigned area) {
  const auto file = LockFiles().find(lockDosPath);
  if (file == LockFiles().end()) {
    return nullptr;
  }
  const auto hold = Holds().find(file->second.host + ":" + std::to_string(area));
  return hold == Holds().end() ? nullptr : &hold->second;
}

struct flock ByteOf(unsigned area, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(area);
  lock.l_len = 1;
  return lock;
}

bool LocksHeldOn(const std::string &host) {
  const std::string prefix = host + ":";
  for (const auto &[key, depth] : Depths()) {
    if (key.compare(0, prefix.size(), prefix) == 0) {
      return true;
    }
  }
  return false;
}

// Closes the lock file once neither a lock nor a pin keeps it.
void CloseIfIdle(const std::string &dosPath) {
  const auto it = LockFiles().find(dosPath);
  if (it != LockFiles().end() && it->second.pins == 0 && !LocksHeldOn(it->second.host)) {
    ::close(it->second.fd);
    LockFiles().erase(it);
  }
}

// A lock file that still has a name is the one at its path unless it was renamed away or its
// directory was. cvfbedit alone makes the file and never renames or links it, and nothing else
// has a reason to; a moved directory is what kDescriptor leaves to its holders.
bool StillTheLockFile(const LockFile &file, LockFileCheck check) {
  struct stat st;
  if (check == LockFileCheck::kDescriptor) {
    return ::fstat(file.fd, &st) == 0 && st.st_nlink > 0;
  }
  return ::stat(file.host.c_str(), &st) == 0 && st.st_dev == file.device && st.st_ino == file.inode;
}

std::string DirectoryOf(const std::string &host) {
  const std::size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? "." : host.substr(0, slash + 1);
}

// Every user who may write a base of the directory must be able to open its lock file, whoever
// made it first and with whatever umask: it gets the directory's group and mode by the rule of
// dos/file_access.h, set on the descriptor after the create. One that exists without what the
// rule gives is given the missing bits by a process allowed to (its owner, root), never fewer.
// A link or anything but a regular file is never opened (errno ELOOP, EISDIR or EINVAL).
int OpenOrCreateLockFile(const std::string &host) {
  const std::optional<dos::FileAccess> access = dos::NewFileAccessIn(DirectoryOf(host));
  int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd >= 0) {
    if (access) {
      dos::ApplyAccess(fd, *access);
    }
    return fd;
  }
  if (errno != EEXIST) {
    return -1;
  }
  fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  struct stat st;
  if (fd < 0) {
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  const bool mayChange = st.st_uid == ::geteuid() || ::geteuid() == 0;
  if (access && mayChange &&
      (st.st_gid != access->group || (st.st_mode & access->mode) != access->mode)) {
    dos::FileAccess widened = *access;
    widened.mode |= st.st_mode & 0666;
    dos::ApplyAccess(fd, widened);
  }
  return fd;
}

// The open lock file of `dataDir`, opened again when it is no longer the file its name stands
// for (one removed and made anew): two processes must lock the same file to exclude each other.
const LockFile *OpenLockFile(dos::Dos &dos, std::string_view dataDir, LockFileCheck check) {
  const std::string dosPath = std::string(dataDir) + kLockFileName;
  LockFile &file = LockFiles()[dosPath];
  if (file.fd >= 0 && StillTheLockFile(file, check)) {
    return &file;
  }
  if (file.fd >= 0 && !LocksHeldOn(file.host)) {
    ::close(file.fd);
  }
  // A descriptor still holding an outer holder's lock stays open until the process ends.
  const auto host = dos.hostPath(dosPath);
  if (!host) {
    dos.lastIoResult = dos::kIoInvalidDrive;
    return nullptr;
  }
  const int fd = OpenOrCreateLockFile(*host);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    dos.lastIoResult = dos::CodeForErrno(errno);
    if (fd >= 0) {
      ::close(fd);
    }
    return nullptr;
  }
  file = LockFile{*host, fd, st.st_dev, st.st_ino, file.pins};
  return &file;
}

bool LockWithin(int fd, unsigned area, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    struct flock lock = ByteOf(area, F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
      return true;
    }
    const bool busy = errno == EAGAIN || errno == EACCES || errno == EINTR;
    if (!busy || std::chrono::steady_clock::now() >= deadline) {
      errno = busy ? EAGAIN : errno;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

} // namespace

BaseLock::BaseLock(dos::Dos &dos, std::string_view dataDir, unsigned area, LockFileCheck check)
    : dosPath_(std::string(dataDir) + kLockFileName) {
  const LockFile *file = OpenLockFile(dos, dataDir, check);
  if (file == nullptr) {
    return;
  }
  key_ = file->host + ":" + std::to_string(area);
  int &depth = Depths()[key_];
  if (depth == 0 && !LockWithin(file->fd, area, gWait)) {
    dos.lastIoResult = errno == EAGAIN ? dos::kIoSharingViolation : dos::CodeForErrno(errno);
    Depths().erase(key_);
    CloseIfIdle(dosPath_);
    return;
  }
  fd_ = file->fd;
  area_ = area;
  if (depth++ == 0) {
    static uint64_t holds = 0;
    Holds()[key_] = Hold{++holds, fd_};
  }
  held_ = true;
}

BaseLock::~BaseLock() {
  if (!held_) {
    return;
  }
  auto it = Depths().find(key_);
  if (it != Depths().end() && --it->second == 0) {
    struct flock unlock = ByteOf(area_, F_UNLCK);
    ::fcntl(fd_, F_OFD_SETLK, &unlock);
    Depths().erase(it);
    Holds().erase(key_);
    CloseIfIdle(dosPath_);
  }
}

void PinLockFile(dos::Dos &dos, std::string_view dataDir) {
  const uint16_t before = dos.lastIoResult;
  // By its path: the lock file kept is then one of the directory the base was just opened in,
  // which the base's own checks by path build on (LockFileCheck::kDescriptor).
  if (OpenLockFile(dos, dataDir, LockFileCheck::kPath) != nullptr) {
    ++LockFiles()[std::string(dataDir) + kLockFileName].pins;
  }
  dos.lastIoResult = before; // a lock file that cannot be opened fails the first write instead
}

void UnpinLockFile(std::string_view dataDir) {
  const std::string dosPath = std::string(dataDir) + kLockFileName;
  const auto it = LockFiles().find(dosPath);
  if (it != LockFiles().end() && it->second.pins > 0) {
    --it->second.pins;
    CloseIfIdle(dosPath);
  }
}

namespace {

// A slot: "CVAI", the length of what follows the checksum and its CRC-32, then the file's device
// and inode, the offset and the bytes. A slot is one page of the lock file, written with one
// pwrite: a kill cannot stop that write halfway through a page, and the checksum turns a slot
// torn any other way into no statement at all.
struct SlotHead {
  std::array<uint8_t, 4> magic;
  bbsdata::LeInt<uint32_t, 4> length; // of the run: its head and its bytes
  bbsdata::LeInt<uint32_t, 4> checksum;
  // The run.
  bbsdata::LeInt<uint64_t, 8> device;
  bbsdata::LeInt<uint64_t, 8> inode;
  bbsdata::LeInt<int64_t, 8> offset;
};
static_assert(sizeof(SlotHead) == 36, "the slot's head as the lock file holds it");

constexpr int64_t kSlotBytes = 4096;
constexpr std::size_t kChecked = offsetof(SlotHead, device); // what the checksum leaves out
constexpr std::size_t kRunHead = sizeof(SlotHead) - kChecked;
constexpr unsigned kAreasWithSlots = 256; // the board numbers its areas with one byte
constexpr std::array<uint8_t, 4> kMagic = {'C', 'V', 'A', 'I'};

} // namespace

LockFileAppendIntent::LockFileAppendIntent(std::string_view dataDir, unsigned area, Of file)
    : dosPath_(std::string(dataDir) + kLockFileName), area_(area) {
  if (area < kAreasWithSlots) {
    slot_ = kSlotBytes * (1 + 2 * static_cast<int64_t>(area) + (file == Of::kIndex ? 1 : 0));
  }
}

bool LockFileAppendIntent::covers(dev_t device, ino_t inode, int64_t offset,
                                  std::span<const unsigned char> bytes) const {
  const Hold *hold = HoldOf(dosPath_, area_);
  if (hold == nullptr || hold->number != minesHold_ || mine_.device != device ||
      mine_.inode != inode || offset < mine_.offset) {
    return false;
  }
  const auto into = static_cast<std::size_t>(offset - mine_.offset);
  return into <= mine_.bytes.size() && bytes.size() <= mine_.bytes.size() - into &&
         std::equal(bytes.begin(), bytes.end(), mine_.bytes.begin() + static_cast<long>(into));
}

bool LockFileAppendIntent::state(const dos::AppendRun &run) {
  const Hold *hold = HoldOf(dosPath_, area_);
  if (hold == nullptr) {
    errno = ENOLCK;
    return false; // an append of ours is made holding the area's lock, or not at all
  }
  if (!slot_) {
    return true; // no slot: a part of a record this append leaves waits for a repair
  }
  // What does not fit is stated by its own appends when they come.
  const std::size_t kept =
      std::min(run.bytes.size(), static_cast<std::size_t>(kSlotBytes) - sizeof(SlotHead));
  SlotHead head{};
  head.magic = kMagic;
  head.length.set(static_cast<uint32_t>(kRunHead + kept));
  head.device.set(static_cast<uint64_t>(run.device));
  head.inode.set(static_cast<uint64_t>(run.inode));
  head.offset.set(run.offset);
  std::vector<unsigned char> slot(sizeof head + kept);
  std::memcpy(slot.data(), &head, sizeof head);
  std::copy_n(run.bytes.begin(), kept, slot.begin() + sizeof head);
  head.checksum.set(Crc32(slot.data() + kChecked, slot.size() - kChecked));
  std::memcpy(slot.data(), &head, sizeof head);
  minesHold_ = 0;
  if (!dos::WriteFullAt(hold->fd, slot.data(), slot.size(), *slot_)) {
    return false;
  }
  mine_ = dos::AppendRun{
      run.device, run.inode, run.offset,
      std::vector<unsigned char>(run.bytes.begin(), run.bytes.begin() + static_cast<long>(kept))};
  minesHold_ = hold->number;
  return true;
}

std::optional<dos::AppendRun> LockFileAppendIntent::stated() const {
  const Hold *hold = HoldOf(dosPath_, area_);
  if (hold == nullptr || !slot_) {
    return std::nullopt;
  }
  std::vector<unsigned char> slot(static_cast<std::size_t>(kSlotBytes));
  const ssize_t got = dos::ReadFullAt(hold->fd, slot.data(), slot.size(), *slot_);
  if (got < static_cast<ssize_t>(sizeof(SlotHead))) {
    return std::nullopt;
  }
  SlotHead head;
  std::memcpy(&head, slot.data(), sizeof head);
  const std::size_t length = head.length.get();
  if (head.magic != kMagic || length < kRunHead ||
      length > static_cast<std::size_t>(got) - kChecked ||
      head.checksum.get() != Crc32(slot.data() + kChecked, length)) {
    return std::nullopt;
  }
  const auto bytes = slot.begin() + static_cast<long>(sizeof head);
  return dos::AppendRun{
      static_cast<dev_t>(head.device.get()), static_cast<ino_t>(head.inode.get()),
      head.offset.get(),
      std::vector<unsigned char>(bytes, bytes + static_cast<long>(length - kRunHead))};
}

std::chrono::milliseconds BaseLockWait() { return gWait; }
void SetBaseLockWait(std::chrono::milliseconds wait) { gWait = wait; }

std::string LockFileProblem(const dos::Dos &dos, std::string_view dataDir) {
  const auto host = dos.hostPath(std::string(dataDir) + kLockFileName);
  if (!host) {
    return {};
  }
  const std::string remedy = "; it holds no data of the base: remove it and cvfbedit makes it anew";
  struct stat st;
  if (::lstat(host->c_str(), &st) != 0) {
    if (errno == ENOENT) {
      const std::string dir = DirectoryOf(*host);
      return ::access(dir.c_str(), W_OK) == 0
                 ? std::string()
                 : "the lock file " + *host + " is missing and " + dir +
                       " is not writable to create it: run as root or as the directory's owner " +
                       (::stat(dir.c_str(), &st) == 0 ? dos::UserName(st.st_uid) : "");
    }
    return "the lock file " + *host + " cannot be looked at (" + std::strerror(errno) + ")";
  }
  if (S_ISLNK(st.st_mode)) {
    return "the lock file " + *host + " is a symbolic link, which is never followed" + remedy;
  }
  if (!S_ISREG(st.st_mode)) {
    return "the lock file " + *host + " is not a regular file" + remedy;
  }
  const int fd = ::open(host->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  const std::string why = std::strerror(errno);
  const std::optional<dos::FileAccess> access = dos::NewFileAccessIn(DirectoryOf(*host));
  char mode[8];
  std::snprintf(mode, sizeof mode, "0%03o", static_cast<unsigned>(st.st_mode & 0777));
  std::string fix;
  if (access) {
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "0%03o", static_cast<unsigned>(access->mode));
    fix = ": give it group " + dos::GroupName(access->group) + " and mode " + wanted +
          " (chgrp, chmod as root or as " + dos::UserName(st.st_uid) + ")";
  }
  return "the lock file " + *host + " cannot be opened for writing (" + why + "; it is " +
         dos::UserName(st.st_uid) + ":" + dos::GroupName(st.st_gid) + " " + mode + ")" + fix +
         ", or remove it and cvfbedit makes it anew";
}

std::string BaseInUseMessage(unsigned area) {
  return "The file base of area " + std::to_string(area) + " is in use";
}

} // namespace cvfb::filebase
