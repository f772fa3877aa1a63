#include "dos/file_access.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cvfb::dos {

namespace {

constexpr mode_t kPermissionBits = 0777;

bool Root() { return ::geteuid() == 0; }

// Whether this process may give a file it owns the group `gid`.
bool RunnerInGroup(gid_t gid) {
  if (::getegid() == gid) {
    return true;
  }
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) {
    return false;
  }
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid) {
      return true;
    }
  }
  return false;
}

// Whether the user `uid` is in the group `gid`, as a login gives him his groups.
bool UserInGroup(uid_t uid, gid_t gid) {
  const passwd *pw = ::getpwuid(uid);
  if (pw == nullptr) {
    return false;
  }
  if (pw->pw_gid == gid) {
    return true;
  }
  const std::string name = pw->pw_name;
  const gid_t primary = pw->pw_gid;
  int n = 64;
  std::vector<gid_t> groups;
  for (int tries = 0; tries < 4; ++tries) {
    groups.resize(static_cast<std::size_t>(n));
    if (::getgrouplist(name.c_str(), primary, groups.data(), &n) >= 0) {
      groups.resize(static_cast<std::size_t>(n));
      for (gid_t g : groups) {
        if (g == gid) {
          return true;
        }
      }
      return false;
    }
  }
  return false;
}

// The read and write bits (as 06, 04, 02) the user `uid` has on a file of that owner, group and
// mode. Execution plays no part in a board's files.
mode_t ReadWriteOf(uid_t uid, uid_t owner, gid_t group, mode_t mode) {
  if (uid == 0) {
    return 06;
  }
  if (uid == owner) {
    return (mode >> 6) & 06;
  }
  if (UserInGroup(uid, group)) {
    return (mode >> 3) & 06;
  }
  return mode & 06;
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & kPermissionBits));
  return text;
}

// The group a file gets that this process makes with the group `wanted`: that one where the
// runner may give it or a setgid directory does, else the runner's own.
gid_t GroupGiven(gid_t wanted, std::optional<gid_t> inherited) {
  if (Root() || RunnerInGroup(wanted) || (inherited && *inherited == wanted)) {
    return wanted;
  }
  return inherited ? *inherited : ::getegid();
}

// A mode whose group bits would reach another group than the one meant keeps no more for that
// group than others have: access is never widened to a group nobody chose.
mode_t WithoutStrangerGroup(mode_t mode, bool groupKept) {
  if (groupKept) {
    return mode;
  }
  const mode_t others = mode & 07;
  return (mode & ~static_cast<mode_t>(070)) | (((mode >> 3) & others) << 3);
}

} // namespace

std::string UserName(uid_t uid) {
  const passwd *pw = ::getpwuid(uid);
  return pw != nullptr ? std::string(pw->pw_name) : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group *gr = ::getgrgid(gid);
  return gr != nullptr ? std::string(gr->gr_name) : std::to_string(gid);
}

FileAccess ReplacementAccess(const struct stat &replaced) {
  return FileAccess{replaced.st_uid, replaced.st_gid, replaced.st_mode & kPermissionBits, true};
}

FileAccess NewFileAccess(const struct stat &dir) {
  return FileAccess{dir.st_uid, dir.st_gid, dir.st_mode & 0666, false};
}

std::optional<FileAccess> NewFileAccessIn(const std::string &hostDir) {
  struct stat st;
  if (::stat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  return NewFileAccess(st);
}

std::optional<FileAccess> ReplacementAccessOf(const std::string &hostPath) {
  struct stat st;
  if (::lstat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return ReplacementAccess(st);
}

std::string AccessRefusal(const FileAccess &wanted, const std::string &hostPath,
                          std::optional<gid_t> dirGroupInherited) {
  if (Root()) {
    return {};
  }
  const uid_t runner = ::geteuid();
  const gid_t group = GroupGiven(wanted.group, dirGroupInherited);
  const mode_t mode = WithoutStrangerGroup(wanted.mode, group == wanted.group);
  // Who had access by the rule and would have less: the owner (of the file replaced, or of the
  // directory), and the members of the group.
  const mode_t ownerHad = (wanted.mode >> 6) & 06;
  const bool ownerLoses = (ownerHad & ~ReadWriteOf(wanted.owner, runner, group, mode)) != 0;
  const mode_t groupHad = (wanted.mode >> 3) & 06;
  const bool groupLoses = group != wanted.group && (groupHad & ~(mode & 06)) != 0;
  if (!ownerLoses && !groupLoses) {
    return {};
  }
  const std::string owner = UserName(wanted.owner);
  std::string who = ownerLoses ? owner : "";
  if (groupLoses) {
    who += (who.empty() ? "" : " and ") + std::string("the group ") + GroupName(wanted.group);
  }
  // The owner can give it all where a setgid directory gives the group or he is in it; else
  // only root can.
  const std::string could = ownerLoses
                                ? "root or as " + owner
                                : "root or as a member of the group " + GroupName(wanted.group);
  return hostPath + " needs owner " + owner + ", group " + GroupName(wanted.group) + " and mode " +
         Octal(wanted.mode) + ", which " + UserName(runner) + " cannot give it; " + who +
         " would lose access to it: run as " + could;
}

std::string AccessRefusalIn(const FileAccess &wanted, const std::string &hostPath,
                            const std::string &hostDir) {
  struct stat dir;
  std::optional<gid_t> inherited;
  if (::stat(hostDir.c_str(), &dir) == 0 && (dir.st_mode & S_ISGID) != 0) {
    inherited = dir.st_gid;
  }
  return AccessRefusal(wanted, hostPath, inherited);
}

bool ApplyAccess(int fd, const FileAccess &access) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return false;
  }
  if (access.setOwner && Root() && (st.st_uid != access.owner || st.st_gid != access.group)) {
    if (::fchown(fd, access.owner, access.group) != 0) {
      return false;
    }
    st.st_gid = access.group;
  } else if (st.st_gid != access.group && ::fchown(fd, static_cast<uid_t>(-1), access.group) == 0) {
    st.st_gid = access.group;
  }
  // Most files are made with the mode they are to have: no change is asked of the kernel then.
  const mode_t mode = WithoutStrangerGroup(access.mode, st.st_gid == access.group);
  return (st.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
}

void KeepMovedFileAttributes(int fd, const struct stat &source) {
  if (Root()) {
    (void)::fchown(fd, source.st_uid, source.st_gid);
  } else {
    (void)::fchown(fd, static_cast<uid_t>(-1), source.st_gid);
  }
  struct stat st;
  const bool groupKept = ::fstat(fd, &st) == 0 && st.st_gid == source.st_gid;
  (void)::fchmod(fd, WithoutStrangerGroup(source.st_mode & kPermissionBits, groupKept));
  const timespec times[2] = {source.st_atim, source.st_mtim};
  (void)::futimens(fd, times);
}

} // namespace cvfb::dos
