// The totals of a base as the area record holds them, measured against the files on disk.
#pragma once

#include "dos/dos.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace cvfb::filebase {

// The regular files of one directory, by upper-case name, as a lookup of each name would find
// them: the upper-case spelling when present, else the first in byte order; links followed;
// only names in 8.3 form, since no index name can be anything else. Listing the directory once
// keeps a pack linear in the size of the base.
class DirectorySizes {
public:
  // False when the directory cannot be listed.
  bool read(const dos::Dos &dos, std::string_view directory);
  // The same for the directory's host path.
  bool readHost(const std::string &host);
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

// The same sizes as DirectorySizes, for a caller that asks about the files one at a time and
// wants no listing it can do without: each name is looked up under its upper-case spelling,
// the one a listing prefers; a name not found under it (another spelling, or no such file) has
// the directory listed, once, and every later name is answered from that listing. A base whose
// files are on disk as it names them is so measured without reading the directory at all.
class FileSizeLookup {
public:
  FileSizeLookup() = default;
  ~FileSizeLookup();
  FileSizeLookup(const FileSizeLookup &) = delete;
  FileSizeLookup &operator=(const FileSizeLookup &) = delete;

  // Opens the directory; false when it cannot be opened (nothing in it can be measured).
  bool open(const dos::Dos &dos, std::string_view directory);
  // Opens and lists it at once, for a caller that asks about names most of which may be gone;
  // false when it cannot be listed.
  bool list(const dos::Dos &dos, std::string_view directory);
  // As DirectorySizes::find on a listing made now.
  std::optional<int32_t> find(std::string_view name);
  // A listing a name needed could not be made: the answers since are not to be trusted.
  bool failed() const { return failed_; }

private:
  int directoryFd_ = -1;
  std::string host_; // of the directory
  std::optional<DirectorySizes> listed_;
  bool failed_ = false;
};

// The sizes of a list of names, measured by a FileSizeLookup on a second thread while the
// caller goes on (a sort writes its new base meanwhile). The thread only looks, a stat of each
// name or a listing of the directory, and takes no signal; nothing else touches the lookup
// until sizes() has waited for it. Where no thread can be started the sizes are measured when
// first asked for.
class SizesAhead {
public:
  SizesAhead(FileSizeLookup &lookup, std::vector<std::string> names);
  ~SizesAhead();
  SizesAhead(const SizesAhead &) = delete;
  SizesAhead &operator=(const SizesAhead &) = delete;

  // The size of each name, by its place in the list (FileSizeLookup::find), once all are
  // measured.
  const std::vector<std::optional<int32_t>> &sizes();

private:
  void measure();

  FileSizeLookup &lookup_;
  std::vector<std::string> names_;
  std::vector<std::optional<int32_t>> sizes_;
  std::thread thread_;
  bool measured_ = false;
};

// The totals of a base by the kilobyte rule, measured on disk: fileCount is capped at
// kMaxFileCount. False when the index cannot be read.
bool CountBaseTotals(dos::Dos &dos, std::string_view dataDir, unsigned area,
                     const DirectorySizes &files, int16_t &fileCount, int32_t &totalKilobytes);

} // namespace cvfb::filebase
