// Host file-system helpers shared by the DOS services: name matching, error codes, whole-buffer
// reads and writes, and opening only regular files.
#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>

namespace cvfb::dos {

// Sizes are reported in signed 32 bits; a file this large or larger has no size to report.
inline constexpr int64_t kLargestReportableSize = 0x7FFFFFFF;

char AsciiUpper(char c);
std::string AsciiUpper(std::string_view s);

std::string JoinHost(std::string_view dir, std::string_view name);

// The spelling of `name` that exists in host directory `dir`: the exact one when present, else
// the first case-insensitive match in byte order; nullopt when none exists. A name missing in
// its exact spelling costs a read of the whole directory.
std::optional<std::string> ExistingSpelling(const std::string &dir, std::string_view name);

// The names of one host directory read once, for an operation that looks up many names there,
// most of them missing (every destination of a run of copies). Lookups follow the rule of
// ExistingSpelling. Entries made or removed by others after the read are not seen, so the
// caller creates names exclusively and tells the listing about the ones it made.
class DirectoryNames {
public:
  bool read(const std::string &dir); // false when the directory cannot be listed
  bool read(int dirFd);              // the same for an open directory, which stays open
  std::optional<std::string> spelling(std::string_view name) const;
  void add(const std::string &name);

private:
  std::unordered_set<std::string> exact_;
  std::unordered_map<std::string, std::string> firstByUpper_;
};

// The directory for temporary files: $TMPDIR when it names a directory this process may write,
// else /tmp when that is one (as the C library's own temporary files fall back), else nullopt.
// It never throws, whatever the environment holds.
std::optional<std::string> TemporaryDirectory();

// The DOS result code for a failed open, stat, unlink or rename.
uint16_t CodeForErrno(int err);

// Opens a regular file with O_CLOEXEC; anything else (FIFO, device, socket, directory) is
// refused before it is opened, so an open can never block. Returns -1 and sets `code` on failure.
int OpenRegularFile(const std::string &host, int flags, uint16_t &code);

// Reads until n bytes arrived or the file ended; -1 on an error.
ssize_t ReadFullAt(int fd, void *buf, std::size_t n, off_t offset);
// Writes all n bytes; false with errno set when they could not all be written.
bool WriteFullAt(int fd, const void *buf, std::size_t n, off_t offset);
bool WriteFull(int fd, const void *buf, std::size_t n);

// The host calls whose failure decides whether a base is whole after a crash. They go through
// these functions so that a test can make any one of them fail as a disk would.
enum class HostCall { kRename, kSyncFile, kSyncDirectory };
// Returns the errno the call is to fail with, or 0 to let it run.
using HostFaultHook = std::function<int(HostCall, const std::string &path)>;
void SetHostFaultHook(HostFaultHook hook); // an empty hook lets every call run

// rename(2) and fsync(2): 0, or -1 with errno set. `path` names the file or directory synced.
int HostRename(const std::string &from, const std::string &to);
int HostSync(int fd, HostCall call, const std::string &path);

// Flushes a host file and the directory entry that names it to the disk; false when either
// flush fails. A copy is flushed so before its original is deleted.
bool FlushFileAndEntry(const std::string &host);
// The same for the file `name` of the open directory `dirFd` (`dirPath` names it in a fault).
bool FlushFileAndEntryAt(int dirFd, const std::string &name, const std::string &dirPath);

// Holds back, for its lifetime, the signals that end the program (hang-up, terminate, interrupt,
// quit), so that a step of several writes that only make sense together is never cut in two. A
// signal that arrives meanwhile is acted on as soon as the hold ends, or where a long hold lets
// it through between two steps. The hold is the calling thread's; the only other thread the
// program starts (the background copy) takes no signal at all.
class SignalHold {
public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold &) = delete;
  SignalHold &operator=(const SignalHold &) = delete;

  // True when one of the held signals has arrived and waits for the hold to end.
  bool signalWaiting() const;
  // Acts on a waiting signal now, as if the hold ended here and began again: the step before
  // is complete and the next has not begun.
  void letThrough();

private:
  sigset_t previous_;
};

} // namespace cvfb::dos
