// The files other processes hold open, as /proc shows them: the processes this one may
// inspect (its own user's, or all of them as root), each descriptor's file and the access
// it was opened with. A process that ends meanwhile is passed over.
#pragma once

#include <functional>
#include <string>
#include <sys/stat.h>

namespace cvfb::dos {

// Calls `each` with the id of every process in /proc until it returns false.
void ForEachProcess(const std::function<bool(const std::string &pid)> &each);

// Calls `each` with the number and the file status of every descriptor of process `pid` whose
// file can be looked at.
void ForEachOpenFile(const std::string &pid,
                     const std::function<void(const char *fd, const struct stat &file)> &each);

// True when descriptor `fd` of process `pid` was opened for writing (O_WRONLY or O_RDWR), as
// its fdinfo says; false also when that cannot be read.
bool OpenedForWriting(const std::string &pid, const char *fd);

} // namespace cvfb::dos
