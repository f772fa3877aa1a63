/*
 * Reads /proc in three steps that callers combine: the processes, the descriptors of one of them,
 * and the access mode of one descriptor. A process may end between the steps, so a failed open
 * gives an empty walk or false, not an error.
 */
#include "dos/proc_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>

namespace cvfb::dos {

namespace {

bool IsNumber(const char *name) {
  if (*name == '\0') {
    return false;
  }
  // Passes over ".", ".." and the named entries of /proc such as "self".
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') {
      return false;
    }
  }
  return true;
}

} // namespace

void ForEachProcess(const std::function<bool(const std::string &pid)> &each) {
  DIR *proc = ::opendir("/proc");
  if (proc == nullptr) {
    return;
  }
  while (const dirent *process = ::readdir(proc)) {
    if (IsNumber(process->d_name) && !each(process->d_name)) {
      break;
    }
  }
  ::closedir(proc);
}

void ForEachOpenFile(const std::string &pid,
                     const std::function<void(const char *fd, const struct stat &file)> &each) {
  DIR *fds = ::opendir(("/proc/" + pid + "/fd").c_str());
  if (fds == nullptr) {
    return; // gone, or not ours to inspect
  }
  while (const dirent *fd = ::readdir(fds)) {
    struct stat st;
    // Flag 0 follows the descriptor's link, so the status is that of the open file, not of the
    // link.
    if (IsNumber(fd->d_name) && ::fstatat(::dirfd(fds), fd->d_name, &st, 0) == 0) {
      each(fd->d_name, st);
    }
  }
  ::closedir(fds);
}

bool OpenedForWriting(const std::string &pid, const char *fd) {
  const std::string path = "/proc/" + pid + "/fdinfo/" + fd;
  FILE *info = std::fopen(path.c_str(), "re");
  if (info == nullptr) {
    return false;
  }
  char line[128];
  bool writing = false;
  while (std::fgets(line, sizeof line, info) != nullptr) {
    if (std::strncmp(line, "flags:", 6) == 0) {
      // The kernel prints the flags in octal: "0100001" masked with O_ACCMODE leaves 1, O_WRONLY,
      // so the descriptor counts as writing.
      const unsigned long flags = std::strtoul(line + 6, nullptr, 8);
      writing = (flags & O_ACCMODE) != O_RDONLY;
      break;
    }
  }
  std::fclose(info);
  return writing;
}

} // namespace cvfb::dos
