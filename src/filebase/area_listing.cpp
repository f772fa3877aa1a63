/*
 * Turns area numbers into chosen areas with their records, then loads each area's index and
 * description files whole into memory. ChooseAreas runs first, and its areas feed
 * ReadAreaListings, which calls ReadAreaListing for each. A failed choice gives an error text and
 * no areas, while a base that cannot be read marks only its own listing, so the others are still
 * reported.
 */
#include "filebase/area_listing.h"

#include <unordered_set>

namespace cvfb::filebase {

namespace {

// Reads every record of a file in one go; false (with lastIoResult set) when it cannot.
template <typename Record>
bool ReadAllRecords(dos::Dos &dos, const std::string &path, std::vector<Record> &records) {
  dos::DataFile<Record> file(dos);
  if (!file.openReadOnly(path))
    return false;
  const int64_t count = file.count();
  records.resize(static_cast<std::size_t>(count));
  // An empty file succeeds without a read; otherwise a short read counts as failure.
  const bool ok = count == 0 || file.readMany(0, count, records.data()) == count;
  // Taken before close() so that closing cannot replace the code of the read.
  const uint16_t readResult = dos.lastIoResult;
  file.close();
  dos.lastIoResult = ok ? dos::kIoOk : readResult;
  return ok;
}

} // namespace

AreaChoice ChooseAreas(dos::Dos &dos, std::string_view dataDir, unsigned areaCount,
                       const std::vector<unsigned> &numbers) {
  AreaChoice choice;
  std::vector<unsigned> wanted;
  std::unordered_set<unsigned> seen;
  for (unsigned n : numbers) {
    // Refusing 0 here also keeps n - 1 below from wrapping round.
    if (n < 1 || n > areaCount) {
      choice.error =
          "Area " + std::to_string(n) + " does not exist: the board has " +
          (areaCount == 0 ? std::string("no areas") : "areas 1 to " + std::to_string(areaCount));
      return choice;
    }
    // insert() reports false for a number already seen, so {3, 1, 3} gives 3, 1.
    if (seen.insert(n).second)
      wanted.push_back(n);
  }
  if (numbers.empty())
    for (unsigned n = 1; n <= areaCount; ++n)
      wanted.push_back(n);
  // Reached only with no numbers and an areaCount of 0: no areas, no error, and the record file is
  // not opened.
  if (wanted.empty())
    return choice;

  std::vector<bbsdata::AreaRecord> records;
  const std::string path = std::string(dataDir) + bbsdata::kAreaFileName;
  if (!ReadAllRecords(dos, path, records)) {
    choice.error = "Cannot read the area records in " + path;
    return choice;
  }
  for (unsigned n : wanted) {
    // areaCount comes from the caller and may exceed the records in the file: 5 against 3 records
    // fails at area 4.
    if (n > records.size()) {
      // Areas before the failing one are already in the list; an error must not come with part of
      // a choice.
      choice.areas.clear();
      choice.error = "Area " + std::to_string(n) + " has no record in " + path + " (it holds " +
                     std::to_string(records.size()) + ")";
      return choice;
    }
    choice.areas.push_back({n, records[n - 1]});
  }
  return choice;
}

AreaListing ReadAreaListing(dos::Dos &dos, std::string_view dataDir, const ChosenArea &area) {
  AreaListing listing;
  listing.number = area.number;
  listing.record = area.record;
  std::vector<FileIndexRecord> index;
  std::vector<FileInfoRecord> infos;
  // The index is read first and a failure skips the second read, so lastIoResult belongs to the
  // file that failed.
  if (!ReadAllRecords(dos, IndexFileName(dataDir, area.number), index) ||
      !ReadAllRecords(dos, InfoFileName(dataDir, area.number), infos)) {
    listing.ioResult = dos.lastIoResult;
    return listing;
  }
  listing.files.resize(index.size());
  for (std::size_t p = 0; p < index.size(); ++p) {
    ListedFile &file = listing.files[p];
    file.position = static_cast<int64_t>(p);
    file.index = index[p];
    // Position 0 is the header, never a file's description.
    const int64_t no = index[p].infoRecordNo.get();
    // With 3 description records, numbers 1 and 2 are described, 0 and 3 are not.
    file.described = no >= 1 && no < static_cast<int64_t>(infos.size());
    if (file.described)
      file.info = infos[static_cast<std::size_t>(no)];
  }
  return listing;
}

std::vector<AreaListing> ReadAreaListings(dos::Dos &dos, std::string_view dataDir,
                                          const std::vector<ChosenArea> &areas) {
  std::vector<AreaListing> listings;
  listings.reserve(areas.size());
  for (const ChosenArea &area : areas)
    listings.push_back(ReadAreaListing(dos, dataDir, area));
  return listings;
}

} // namespace cvfb::filebase
