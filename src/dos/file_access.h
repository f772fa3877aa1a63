// Who may use a file cvfbedit makes in the board's directories: its owner, group and mode.
//
// The rule, for every file cvfbedit creates or replaces (the board runs as its own user, the
// nightly maintenance as root, a sysop as himself, each with his own umask; none of them may
// lock the others out):
// 1. A file that replaces another (a pack's temporaries and journal, a repair's backups, the new
//    n.idx and n.cvn) gets the owner, group and mode of the file it replaces, set on its open
//    descriptor before it is renamed into place.
// 2. A new file in a directory (a copy made by add, the lock file) gets the directory's group,
//    as a setgid directory gives it, and for owner, group and others the read and write the
//    directory grants them (0660 in a 2770 directory, 0644 in 0755); its owner is the runner.
// 3. A moved file keeps its own mode, its owner and group where the runner may set them (root),
//    and its access and modification times, as mv does.
// 4. Where the runner cannot give a file what rule 1 or 2 asks (not root, not the owner, not in
//    the group) and the users who have the old file (or the directory's owner, for a new file)
//    would lose access by it, the operation is refused before it changes anything, naming the
//    file and who could run it. The umask never decides, and no rule ever sets a setuid, setgid
//    or sticky bit on a file.
#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace cvfb::dos {

struct FileAccess {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;       // permission bits only (0777)
  bool setOwner = false; // the owner is to be set too (rule 1), not only checked (rule 2)
};

// Rule 1: what a file replacing the one `replaced` describes gets.
FileAccess ReplacementAccess(const struct stat &replaced);
// Rule 2: what a new file in the directory `dir` describes gets; `owner` is the directory's
// owner, whose access is what a refusal protects.
FileAccess NewFileAccess(const struct stat &dir);
// The same for a directory given by its host path; nullopt when it cannot be looked at.
std::optional<FileAccess> NewFileAccessIn(const std::string &hostDir);
// Rule 1 for the file at `hostPath` (not following a link); nullopt when there is none.
std::optional<FileAccess> ReplacementAccessOf(const std::string &hostPath);

// Why this process cannot give the file `hostPath` names the access `wanted` without someone
// losing the access it grants, or "" when it can. `dirGroupInherited` is the group a new file
// in its directory gets from a setgid directory, when it does.
std::string AccessRefusal(const FileAccess &wanted, const std::string &hostPath,
                          std::optional<gid_t> dirGroupInherited = std::nullopt);
// The same for a file to be made in the directory `hostDir` with rule 1 or 2.
std::string AccessRefusalIn(const FileAccess &wanted, const std::string &hostPath,
                            const std::string &hostDir);

// Sets `access` on a file this process just created and holds open: the group and mode, and
// the owner when asked and allowed. False (errno set) when the group or mode could not be set.
bool ApplyAccess(int fd, const FileAccess &access);

// Rule 3 on the open copy of a moved file, from the source's status. The owner is given where
// the runner may; the mode and times always (failures leave the copy as it is, no wider).
void KeepMovedFileAttributes(int fd, const struct stat &source);

// The name of a user or group for a message ("bbs", else the number).
std::string UserName(uid_t uid);
std::string GroupName(gid_t gid);

} // namespace cvfb::dos
