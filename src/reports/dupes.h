// Files listed more than once: by name across the chosen areas and within one, and by content
// whatever their names. Nothing here writes; the content search reads the files themselves.
#pragma once

#include "dos/dos.h"
#include "filebase/area_listing.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cvfb::reports {

// One listing of a file: its area, its index position there and its name as the index holds it.
struct FileRef {
  unsigned area = 0;
  int64_t position = 0;
  std::string name;

  bool operator==(const FileRef &) const = default;
};

// filebase::Listings whose names are the same without regard to case. Groups come in the order of
// their first listing (area order as chosen, then index order); so do the listings in a group.
struct NameDuplicates {
  std::string name; // in upper case
  std::vector<FileRef> files;
};
std::vector<NameDuplicates> FindNameDuplicates(const std::vector<filebase::AreaListing> &areas);

// Files of one size whose contents are the same: equal CRC-32, confirmed by equal SHA-256.
struct ContentDuplicates {
  int64_t size = 0;
  uint32_t crc32 = 0;
  std::string sha256; // lower-case hex
  std::vector<FileRef> files;
};

struct ContentReport {
  std::vector<ContentDuplicates> groups; // in the order of their first listing
  std::vector<FileRef> missing;          // listed, but no such file in the area's directory
  // Found but not readable (permissions, an I/O error); never counted as a duplicate.
  std::vector<FileRef> unreadable;
  int64_t filesRead = 0; // host files read, each at most once
  int64_t bytesRead = 0;
};

// Called after each file read with the number of files read so far and the number to read.
using ContentProgress = std::function<void(int64_t read, int64_t toRead)>;

// Finds the files in each area's filePath. Only files that share their size with another are
// read, each host file once however often it is listed; the CRC-32 and the SHA-256 come from
// that one read.
// Files of 0 bytes are left out.
ContentReport FindContentDuplicates(const dos::Dos &dos,
                                    const std::vector<filebase::AreaListing> &areas,
                                    const ContentProgress &progress = {});

} // namespace cvfb::reports
