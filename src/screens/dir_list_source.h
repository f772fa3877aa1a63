// Fills a directory list from a DOS directory search. The list knows nothing of DOS; this is the
// one place where the two meet.
#pragma once

#include "dos/dos.h"
#include "tui/dir_list.h"

#include <string>
#include <string_view>
#include <vector>

namespace cvfb::screens {

inline tui::DirListEntry FromDosEntry(const dos::DirEntry &e) {
  return tui::DirListEntry{e.name, e.size,   e.year,   e.month, e.day,
                           e.hour, e.minute, e.second, e.attr};
}

inline std::vector<tui::DirListEntry> FromDosEntries(const std::vector<dos::DirEntry> &entries) {
  std::vector<tui::DirListEntry> out;
  out.reserve(entries.size());
  for (const dos::DirEntry &e : entries)
    out.push_back(FromDosEntry(e));
  return out;
}

// A mask that names no drive and does not start at a root is taken from the current directory,
// so that the list's title says where the files are: "*.*" in C:\BBS becomes C:\BBS\*.*. A
// mask such as "A:*.*" names a drive and stays as given.
inline std::string AbsoluteMask(const dos::Dos &dos, std::string_view mask) {
  const bool hasDrive = mask.size() >= 2 && mask[1] == ':';
  const bool fromRoot = !mask.empty() && (mask[0] == '\\' || mask[0] == '/');
  if (hasDrive || fromRoot)
    return std::string(mask);
  return dos::AddBackslash(dos.currentDir()) + std::string(mask);
}

// Reads the files that `mask` finds with the search attribute `attr` into the list, in the
// order found; the list's title becomes the mask.
inline void ReadDirectory(tui::DirList &list, const dos::Dos &dos, std::string_view mask,
                          uint8_t attr) {
  const std::string absolute = AbsoluteMask(dos, mask);
  list.setTitle(absolute);
  list.setEntries(FromDosEntries(dos.findFiles(absolute, attr)));
}

} // namespace cvfb::screens
