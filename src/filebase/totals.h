// The totals of a base as the area record holds them, measured against the files on disk.
#pragma once

#include "dos/dos.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace cvfb::filebase {

// The regular files of one directory, by upper-case name, as a lookup of each name would find
// them: the upper-case spelling when present, else the first in byte order; links followed;
// only names in 8.3 form, since no index name can be anything else. Listing the directory once
// keeps a pack linear in the size of the base.
class DirectorySizes {
public:
  // False when the directory cannot be listed.
  bool read(const dos::Dos &dos, std::string_view directory);
  // The file's size (-1 when it cannot be reported in 32 bits), or nullopt when there is no
  // such file.
  std::optional<int32_t> find(std::string_view name) const;
  std::size_t size() const { return sizes_.size(); }
  // Every file listed: its upper-case name and size.
  const std::unordered_map<std::string, int32_t> &entries() const { return sizes_; }
  // The upper-case names that are symbolic links: never files of the area, never followed.
  const std::set<std::string> &links() const { return links_; }

private:
  std::unordered_map<std::string, int32_t> sizes_;
  std::set<std::string> links_;
};

// The totals of a base by the kilobyte rule, measured on disk: fileCount is capped at
// kMaxFileCount. False when the index cannot be read.
bool CountBaseTotals(dos::Dos &dos, std::string_view dataDir, unsigned area,
                     const DirectorySizes &files, int16_t &fileCount, int32_t &totalKilobytes);

} // namespace cvfb::filebase
