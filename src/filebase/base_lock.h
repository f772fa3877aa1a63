// Two cvfbedit processes (a batch job from cron and the full screen, say) never write one base
// at once. The lock is an open-file-description lock on one byte, the area's number, of a file
// of its own in DataDir ("cvfbedit.lck"): never a lock on the board's data files, which a DOS
// emulator maps its share modes and record locks onto, so no DOS program can ever wait on it,
// and it is given up by the kernel when the process ends, however it ends.
//
// It is held only for the writes of one step: a few records appended or rewritten, or a pack's
// reading, writing and replacing of the base (tens of milliseconds for the largest), never
// across a question, a screen or the copy of a file. One process may take it again while it
// holds it (a pack's recovery inside the pack); it is given up when the outermost holder ends.
#pragma once

#include "dos/dos.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cvfb::filebase {

inline constexpr const char *kLockFileName = "cvfbedit.lck";

// How a lock file kept open is found to be still the one its path names, before it is locked
// again (otherwise it is opened anew: two processes exclude each other only on the same file).
enum class LockFileCheck {
  // A stat of its path: it was removed, replaced, or its directory moved.
  kPath,
  // An fstat of the descriptor: no name is left to it (removed, or another file renamed over
  // it). For a holder that then checks files of its own in the same directory by their paths
  // (a base's two files): a directory moved away shows there, and that holder takes the lock
  // again with kPath before it writes anything.
  kDescriptor,
};

class BaseLock {
public:
  // Waits at most the lock wait for the base of `area`; held() says whether it was taken. When
  // it was not, lastIoResult is kIoSharingViolation (another process holds it) or the code of
  // the failed open of the lock file.
  BaseLock(dos::Dos &dos, std::string_view dataDir, unsigned area,
           LockFileCheck check = LockFileCheck::kPath);
  ~BaseLock();
  BaseLock(const BaseLock &) = delete;
  BaseLock &operator=(const BaseLock &) = delete;

  bool held() const { return held_; }

private:
  std::string dosPath_;
  std::string key_;
  int fd_ = -1;
  unsigned area_ = 0;
  bool held_ = false;
};

// Where the appends to one of an area's two files are stated before they are made
// (dos/append_intent.h): a slot of the lock file, one for each area's description file and one
// for its index, beyond the bytes the locks take (record_file.cpp has the rule that reads it).
// The lock file serves because whoever appends holds its lock: the file is open for writing to
// every user who may write the base (its mode and owner rules above), it is never followed
// through a link, and the next holder of the area's lock is the one to read the slot. Only the
// holder of the area's lock in this process states anything; a statement is not flushed to the
// disk (it guards against a killed process, whose writes the kernel keeps; a power cut loses
// the board's own appends alike, which repair is for).
class LockFileAppendIntent : public dos::AppendIntent {
public:
  enum class Of { kDescriptions, kIndex };
  LockFileAppendIntent(std::string_view dataDir, unsigned area, Of file);

  bool covers(dev_t device, ino_t inode, int64_t offset,
              std::span<const unsigned char> bytes) const override;
  bool state(const dos::AppendRun &run) override;
  std::optional<dos::AppendRun> stated() const override;

private:
  std::string dosPath_; // of the lock file
  unsigned area_;
  std::optional<int64_t> slot_; // the slot's offset in the lock file; none past the last area
  dos::AppendRun mine_;         // stated last by this process,
  uint64_t minesHold_ = 0;      // in this hold of the lock (0: none)
};

// Keeps the lock file of `dataDir` open while a base there is open, so that each of its record
// writes locks without opening the file; every pin is given back by one unpin.
void PinLockFile(dos::Dos &dos, std::string_view dataDir);
void UnpinLockFile(std::string_view dataDir);

// How long a writer waits for another process's lock before it refuses (3 seconds; tests
// shorten it).
std::chrono::milliseconds BaseLockWait();
void SetBaseLockWait(std::chrono::milliseconds wait);

std::string BaseInUseMessage(unsigned area);

// Why this process cannot take a lock of `dataDir` through its lock file (a link, not a regular
// file, not openable for writing, missing in a directory it cannot write), naming the file and
// what would fix it; "" when nothing is wrong with it.
std::string LockFileProblem(const dos::Dos &dos, std::string_view dataDir);

} // namespace cvfb::filebase
