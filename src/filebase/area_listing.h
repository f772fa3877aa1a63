// The file bases of several areas read for a report (duplicates, searches, published lists):
// every base read once, whole, through read-only opens, so a report never writes to the board
// and works on a board it may only read.
#pragma once

#include "bbsdata/area_record.h"
#include "dos/dos.h"
#include "filebase/records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::filebase {

// An area a report covers, with its record from "udstat.cvn".
struct ChosenArea {
  unsigned number = 0;
  bbsdata::AreaRecord record{};
};

// The areas numbered in `numbers`, in the order given and each once, or every area 1 to
// `areaCount` when `numbers` is empty. `error` is empty on success; otherwise it names the
// first number out of range or the record that could not be read, and `areas` is empty.
struct AreaChoice {
  std::vector<ChosenArea> areas;
  std::string error;
};
AreaChoice ChooseAreas(dos::Dos &dos, std::string_view dataDir, unsigned areaCount,
                       const std::vector<unsigned> &numbers);

// One index record of a base and the description record it names.
struct ListedFile {
  int64_t position = 0; // index position, from 0
  FileIndexRecord index{};
  FileInfoRecord info{};
  // False when infoRecordNo names no description record of the file (the header, or past the
  // end); `info` is then all zero and stands for nothing.
  bool described = false;

  std::string name() const { return index.fileName.get(); }
};

struct AreaListing {
  unsigned number = 0;
  bbsdata::AreaRecord record{};
  std::vector<ListedFile> files; // in index order
  // Nonzero when the base could not be read (a file missing or unreadable); `files` is then
  // empty.
  uint16_t ioResult = dos::kIoOk;

  std::string name() const { return record.areaName.get(); }
  std::string filePath() const { return record.filePath.get(); }
};

AreaListing ReadAreaListing(dos::Dos &dos, std::string_view dataDir, const ChosenArea &area);
std::vector<AreaListing> ReadAreaListings(dos::Dos &dos, std::string_view dataDir,
                                          const std::vector<ChosenArea> &areas);

} // namespace cvfb::filebase
