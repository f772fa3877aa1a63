// Reading the description an upload carries inside its archive: the first member at the
// archive's root named FILE_ID.DIZ (any case), else DESC.SDI. The member is read into memory,
// never to disk. Archives come from anyone, so the reading is bounded: each archive is read in a
// forked child with limits on memory, processor time, wall-clock time and file size, and a child
// that dies or hangs costs only the archive it was reading.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::archive {

enum class ArchiveOutcome : uint8_t {
  kFound,          // `bytes` holds the member
  kNoDescription,  // an archive without either member at its root
  kEncrypted,      // the only description members are encrypted
  kNotAnArchive,   // no reader recognises the file
  kDamaged,        // the archive is broken, or its reader died
  kTimedOut,       // the reader ran out of processor or wall-clock time
  kTooLarge,       // the description member is larger than the cap
  kTooManyMembers, // the scan stopped at the member bound before a description was found
  kNoReader,       // a format only an external reader handles, and it is not installed
  kFileMissing,    // the file is not there
  kCannotOpen,     // the file is there but cannot be opened as a regular file
  kReadWhole,      // ReadArchiveWhole: every member's data read to its end, checksums right
};

struct ArchiveDescription {
  ArchiveOutcome outcome = ArchiveOutcome::kDamaged;
  std::string member; // kFound: the member's name as the archive spells it
  std::string bytes;  // kFound: the member's bytes, at most ArchiveLimits::memberBytes
  std::string format; // kNoReader, or read through the external reader: "ARJ", "ARC", "ZOO"
};

struct ArchiveLimits {
  std::size_t memberBytes = 64 * 1024; // larger description members are kTooLarge
  std::size_t maxMembers = 10000;      // members looked at before the scan gives up
  // Bytes of members decompressed only to get past them (7z, whose skipping is unreliable).
  uint64_t readThroughBytes = 256ull << 20;
  std::chrono::milliseconds wallTime{10000}; // per archive
  unsigned cpuSeconds = 5;                   // per archive
  // Address space a child may map beyond what the program had mapped when it forked.
  std::size_t addressSpace = 512ull << 20;
  std::size_t batchSize = 32; // archives read by one child
  // Children reading at once, each its own batch under the same limits; the results still come
  // in order. 1 reads the batches one after the other.
  std::size_t children = 1;
  // The external reader of the formats libarchive lacks; used only when it is installed.
  std::string unarPath = "/usr/bin/unar";
  std::string lsarPath = "/usr/bin/lsar";
};

// Whether a file that is a symbolic link is read through it. An archive is opened once, so
// decided, and read only through that opening, the external reader too.
enum class FinalLink : uint8_t {
  kNotFollowed, // a link is kCannotOpen
  kFollowed,
};

// The legacy formats only the external reader handles, recognised by their first bytes: "ARJ",
// "ARC", "ZOO", or empty.
std::string LegacyArchiveFormat(std::string_view head);

// Reads one archive in this process, without the child's limits (the caps on member size and
// count still hold). `workDir` is an empty private directory for the external reader; with an
// empty `workDir` the external reader is never run.
ArchiveDescription ReadArchiveDescription(const std::string &hostPath, FinalLink link,
                                          const ArchiveLimits &limits,
                                          const std::string &workDir = {});
// The same for an archive already in memory; the external reader is never run.
ArchiveDescription ReadArchiveDescriptionFromMemory(std::string_view archive,
                                                    const ArchiveLimits &limits);

// Reads the archives, each in a child under the limits, and hands each result to `done` with
// the archive's index in `hostPaths`, in order. A child reads up to batchSize archives; when one
// dies or runs out of time, that archive is kDamaged or kTimedOut and the rest of its batch is
// read again one child each. The children are forked from the caller's thread only, which waits
// on all of them at once. Each archive is opened by `link`; `reader` replaces the archive reading
// in the child, opening included (tests use it to stand for readers that hang, crash or eat
// memory).
using ArchiveReaderFn =
    std::function<ArchiveDescription(const std::string &hostPath, const std::string &workDir)>;
using ArchiveResultFn = std::function<void(std::size_t index, ArchiveDescription result)>;
void ReadArchiveDescriptionsBounded(const std::vector<std::string> &hostPaths, FinalLink link,
                                    const ArchiveLimits &limits, const ArchiveResultFn &done,
                                    const ArchiveReaderFn &reader = {});

// Reads the whole archive instead of looking for its description: every member's data to its
// end, so that the reader verifies each checksum the format has (zip, 7z, rar, lha, cab, the
// gzip, bzip2 and xz around a tar). kReadWhole when all of it reads; kDamaged with `member` the
// member where the reading failed (empty: in the archive's own structure); kEncrypted when a
// member cannot be read without its passphrase; the others as for a description. The legacy
// formats are tested by the external reader when it is installed (kNoReader otherwise).
ArchiveDescription ReadArchiveWhole(const std::string &hostPath, FinalLink link,
                                    const ArchiveLimits &limits, const std::string &workDir = {});
// The same for many archives, each in a bounded child, by the limits and batches of
// ReadArchiveDescriptionsBounded.
void ReadArchivesWholeBounded(const std::vector<std::string> &hostPaths, FinalLink link,
                              const ArchiveLimits &limits, const ArchiveResultFn &done);

// The words of a report for an outcome of ReadArchiveWhole: "reads whole", "damaged in member
// GAME.EXE", "timed out", ...
std::string WholeReadText(const ArchiveDescription &result);

// True when the address-space limit is applied: never under the sanitizers, whose shadow memory
// needs terabytes of address space.
bool AddressSpaceLimited();

} // namespace cvfb::archive
