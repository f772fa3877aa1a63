// Host file-system helpers shared by the DOS services: name matching, error codes, whole-buffer
// reads and writes, and opening only regular files.
#pragma once

#include <csignal>
#include <cstddef>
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

// Holds back, for its lifetime, the signals that end the program (hang-up, terminate, interrupt,
// quit), so that a step of several writes that only make sense together is never cut in two. A
// signal that arrives meanwhile is acted on as soon as the hold ends. The program has one
// thread, so the hold covers everything it does.
class SignalHold {
public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold &) = delete;
  SignalHold &operator=(const SignalHold &) = delete;

private:
  sigset_t previous_;
};

} // namespace cvfb::dos
