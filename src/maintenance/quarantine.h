// Where a file that failed its test before registration goes: a directory the sysop names, with
// a small text file beside each file saying why it is there.
#pragma once

#include <string>

namespace cvfb::maintenance {

struct QuarantineResult {
  bool moved = false;
  std::string path;       // moved: the file's host path in the quarantine directory
  std::string reasonPath; // moved: the text beside it ("" when it could not be written)
  std::string error;      // not moved: why
};

// Moves `sourceName` of the directory `sourceDirFd` into the host directory `quarantineDir` as
// `<name>` with `<name>.reason.txt` beside it holding `reason`. Nothing in the quarantine is ever
// replaced: when either name is taken the pair becomes `<name>.1`, `<name>.2` and so on. Across
// file systems the file is copied, flushed, and only then removed from its directory.
QuarantineResult QuarantineFile(int sourceDirFd, const std::string &sourceName,
                                const std::string &quarantineDir, const std::string &reason);

} // namespace cvfb::maintenance
