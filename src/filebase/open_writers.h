// Whether another program holds a file of the base open for writing. A board node that keeps
// n.idx or n.cvn open while a caller is online writes through its descriptor into whatever file
// it opened: after a pack renamed new files over the names, into the old, unlinked one, and its
// records are lost with it. (Under DOS the rename failed while the file was open.) So the files
// are never replaced while anyone else holds one open for writing.
//
// The look is a read lease (fcntl F_SETLEASE, F_RDLCK) taken on a descriptor of our own and
// given up at once: the kernel refuses it while any descriptor of the file is open for writing,
// in any process. (A pack reads the old base read-only, so as not to count among them.) A
// refused lease is then told apart by a scan of /proc/<pid>/fd and the open flags in
// /proc/<pid>/fdinfo: a cvfbedit process (this one, or one that holds the directory's lock file
// open, as any with a base open does: an add copying files, say) is no writer to fear, since
// its writes find a replaced base at its path afresh; any other writer is. A refused lease with
// no writer /proc shows is a writer it cannot show (another user's process) and counts too.
// Leases need the file's owner or CAP_LEASE, and a file system that has them; where they are
// unavailable the scan alone decides, and sees the processes /proc lets us look into (all of
// them for root or the board's own user); a writer it cannot see is then not detected.
// The look comes right before the pack's final catching up with the board, a few milliseconds
// before the renames; a node that opens a file for good in between is not seen.
#pragma once

#include "dos/dos.h"

#include <chrono>
#include <string>
#include <string_view>

namespace cvfb::filebase {

enum class OpenWriters {
  kNone,   // no other descriptor of the file is open for writing
  kHeld,   // another process holds it open for writing
  kMissing // the file cannot be opened (or looked at)
};

// One look at the file `path` names.
OpenWriters LookForOpenWriters(const dos::Dos &dos, std::string_view path);

// Looks again every few milliseconds while a writer holds it, at most `wait`: the board's own
// uploads open, append and close, and a look that meets one waits it out.
OpenWriters WaitForNoOpenWriters(const dos::Dos &dos, std::string_view path,
                                 std::chrono::milliseconds wait);

// The wait before a pack refuses a base whose file stays open for writing (2 seconds; tests
// shorten it).
std::chrono::milliseconds OpenWriterWait();
void SetOpenWriterWait(std::chrono::milliseconds wait);

std::string HeldOpenMessage(std::string_view fileName);

} // namespace cvfb::filebase
