// The replacing of a base by a newly written one beside a live board, shared by the pack and by
// the recovery of a pack cut short.
//
// The rule that keeps every record the board writes. The board appends an upload as a
// description record to n.cvn and then an index record naming it to n.idx, each by open, append,
// close, and takes no lock; so:
// 1. Right before the renames the live files are compared with the ones read (device, inode,
//    size, modification time to the nanosecond). Records appended since are carried over into
//    the new base, the carried index records re-pointed to where their descriptions now are;
//    records the board rewrote in place are carried into their new positions too (the pack's
//    checksums of what it read, maintenance/in_place_writes.h); a file replaced or cut short
//    starts the pack again (a bounded number of times, then it is refused with nothing changed).
// 2. n.ibi replaces n.idx before n.ibh replaces n.cvn. An upload whose description went to the
//    new n.cvn therefore always has its index record in the new n.idx; the one split that
//    remains possible is a description in the old n.cvn with its index record in the new n.idx.
// 3. Before the first rename a journal (n.ibj) records how much of the old files the new base
//    holds, how many records it was written with, and the descriptions it carried that no index
//    record named yet. After the renames the old files (still open) are read once more: late
//    descriptions and index records are carried over, and an index record appended to the new
//    n.idx that names a carried description by its old position is re-pointed (the split joined).
//    The journal goes only after the totals are written, so a crash at any step leaves either
//    the temporaries of an undecided pack or a journal that the next open finishes from.
// 4. A carried description whose index record has not come by the end of the join is written
//    to n.ibc (its old and new positions, and where the index stood) before the journal goes.
//    Every open of the base until the next pack joins an index record that came since and names
//    it by its old position, as the join would have; the next pack writes its own n.ibc or
//    none. An index record that comes after the next pack has replaced the base is not joined:
//    it names its description by a number of two bases before.
// What remains, in principle, is a board write that was opened on an old file before the renames
// and reaches it after the final check, a window of microseconds; a board shut down during
// maintenance has none.
#pragma once

#include "dos/dos.h"
#include "filebase/base_files.h"
#include "filebase/records.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace cvfb::filebase {

// What identifies the contents of a live file without reading it.
struct LiveFile {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
};
std::optional<LiveFile> StatOpenFile(int fd);
std::optional<LiveFile> StatLiveFile(const dos::Dos &dos, const std::string &path);
bool SameFile(const LiveFile &a, const LiveFile &b);
bool Unchanged(const LiveFile &a, const LiveFile &b); // same file, size and time

inline std::string PackJournalFileName(std::string_view dataDir, unsigned area) {
  return AreaFileName(dataDir, area, ".ibj");
}

// A second name (a hard link) of the old index, made before the first rename and removed after
// the second: when the second rename fails, the old index is renamed back over n.idx, so that
// the board reads the old pair again. A recovery that undoes a pack does the same; one that
// finishes it, or finds it alone, removes it.
inline std::string OldIndexLinkFileName(std::string_view dataDir, unsigned area) {
  return AreaFileName(dataDir, area, ".ibo");
}

struct PackJournal {
  int64_t oldIndexCount = 0; // records of the old files that the new base holds
  int64_t oldInfoCount = 0;
  int64_t newIndexCount = 0; // records the new files were written with
  int64_t newInfoCount = 0;
  // Carried descriptions no index record named yet: old position to new position.
  std::map<int64_t, int64_t> unclaimed;
};

// Writes and flushes the journal and the directory; false on any failure.
bool WritePackJournal(dos::Dos &dos, std::string_view dataDir, unsigned area,
                      const PackJournal &journal);
std::optional<PackJournal> ReadPackJournal(const dos::Dos &dos, std::string_view dataDir,
                                           unsigned area);
bool RemovePackJournal(dos::Dos &dos, std::string_view dataDir, unsigned area);

// Why this process cannot replace the base's two files giving the new ones the owner, group and
// mode of the old (dos/file_access.h), or "" when it can. Asked before anything is written.
std::string BaseReplacementRefusal(const dos::Dos &dos, const PackPaths &paths);

// The size of a file of the area's directory, found as a lookup of the name finds it (-1 when
// missing), for the kilobytes of a carried record.
int32_t SizeInArea(const dos::Dos &dos, std::string_view filePath, std::string_view name);

// Records the join added to the new base, for its totals.
struct JoinReport {
  bool ok = true;
  int64_t records = 0;
  int64_t kilobytes = 0;
  int64_t repointed = 0;
  int64_t indexEnd = 0;          // index records of the new base when the join ended
  std::set<int64_t> writtenInfo; // description positions the join appended
};

inline std::string CarriedClaimsFileName(std::string_view dataDir, unsigned area) {
  return AreaFileName(dataDir, area, ".ibc");
}

// Carried descriptions still waiting, after a replace, for an index record naming them by their
// old position.
struct CarriedClaims {
  int64_t indexFrom = 0;                // index records from here on may be theirs
  int64_t newInfoCount = 0;             // description positions below it the board did not write
  std::map<int64_t, int64_t> unclaimed; // old position to new position
  std::set<int64_t> writtenInfo;        // further positions the board did not write
};

// After a replace: n.ibc holds what the join left unclaimed, or is removed when nothing is.
bool KeepCarriedClaims(dos::Dos &dos, std::string_view dataDir, unsigned area,
                       const PackJournal &journal, const JoinReport &join);
// Joins the index records that came since to the descriptions of n.ibc that they name, under
// the base's lock (held by the caller); n.ibc goes when none is left. False on a write error.
bool JoinCarriedClaims(dos::Dos &dos, std::string_view dataDir, unsigned area,
                       std::string_view filePath);
bool RemoveCarriedClaims(dos::Dos &dos, std::string_view dataDir, unsigned area);

// After the renames: what reached the old files beyond the journal's counts (each may be
// absent, closed) goes into the new base, and index records appended to the new n.idx that name
// an unclaimed carried description are re-pointed to it.
JoinReport JoinLateWrites(dos::Dos &dos, std::string_view dataDir, unsigned area,
                          std::string_view filePath, PackJournal &journal,
                          dos::DataFile<FileIndexRecord> *oldIndex,
                          dos::DataFile<FileInfoRecord> *oldInfo);

} // namespace cvfb::filebase
